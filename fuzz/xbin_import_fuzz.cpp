// Fuzz target: artpack's XBin importer on any bytes.
#include "fuzz/scene_import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzSceneImport(formats::SceneFormat::XBin, data, size);
}
