# The web build's tools that run at build time (the ROM font maker, the picture packer, the
# advertisement's asset and music compilers, the issue tool) are native programs: they are
# taken from a native build of this tree, by the same target names the native build uses.
set(EMAG_NATIVE_BUILD "${PROJECT_SOURCE_DIR}/build" CACHE PATH
    "A native build of this tree whose tools the web build runs (cmake -S . -B build first)")
foreach(tool buildtools/fontgen bin/artpack bin/adassets bin/radmake bin/issue)
  get_filename_component(name ${tool} NAME)
  set(path "${EMAG_NATIVE_BUILD}/${tool}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} not found: the web build runs the native build's tools; "
                        "build the native tree first (cmake -S . -B build && cmake --build build), "
                        "or name another one with -DEMAG_NATIVE_BUILD=DIR")
  endif()
  add_executable(${name} IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${path}")
endforeach()
