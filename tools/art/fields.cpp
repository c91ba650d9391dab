// The values a drawing's fields show (the number, the magazine's name), and filling
// them into the drawing's cells.
#include <charconv>

#include "text/cp437.h"
#include "text/quote.h"
#include "text/strings.h"
#include "tools/art/art.h"

namespace art {

namespace {

bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// n must be 0 to 99, which numberForm checks first: 100 would read kTens past its end.
std::string inWords(int n) {
    static const char* const kOnes[] = {"zero",    "one",     "two",       "three",    "four",
                                        "five",    "six",     "seven",     "eight",    "nine",
                                        "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    // Indexed by the tens digit; the two empty entries only hold the places of 0 and 1, since
    // numbers below 20 are answered from kOnes.
    static const char* const kTens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
    if (n < 20) return kOnes[n];
    std::string words = kTens[n / 10];
    // 42 gives "forty", then "-two"; 40 has no remainder and stays "forty".
    if (n % 10) words += std::string("-") + kOnes[n % 10];
    return words;
}

}  // namespace

// Eats the text line by line from the front and throws at the first fault, so a caller gets all
// the values or none. Blank and comment lines are counted too, which keeps the line numbers in
// messages true to the file.
ArtValues parseArtValues(std::string_view text, const std::string& sourceName) {
    ArtValues values;
    values.source = sourceName;
    std::map<std::string, int>& lineOf = values.lineOf;
    // A byte order mark left in place would make the first line fail, even a comment, as its bytes
    // are no key characters.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        std::string_view line = text::trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Only a '#' that opens the line makes a comment; one further on belongs to the value.
        if (line.empty() || line[0] == '#') continue;
        auto fail = [&](const std::string& what) {
            throw ArtError(sourceName + ":" + std::to_string(number) + ": " + what);
        };
        std::size_t keyEnd = 0;
        while (keyEnd < line.size() && isKeyCharacter(line[keyEnd])) ++keyEnd;
        std::string key(line.substr(0, keyEnd));
        std::string_view value = text::trim(line.substr(keyEnd));
        // A key must stop at a blank or at the line's end: "name:X" stops at ':' and fails here,
        // while a lone "name" passes and fails below for want of a value.
        if (key.empty() || (keyEnd < line.size() && line[keyEnd] != ' ' && line[keyEnd] != '\t'))
            fail("write 'KEY VALUE', e.g. 'number 5': KEY is letters, digits and '_'");
        if (value.empty()) fail("'" + key + "' has no value: write it after the key");
        // Decoded only to check it; the value is kept as its UTF-8 bytes. fail throws, so c holds
        // a character when its length is used.
        for (std::string_view rest = value; !rest.empty();) {
            std::optional<text::Utf8Char> c = text::decodeUtf8(rest);
            if (!c) fail("the value of '" + key + "' is not valid UTF-8: save the file as UTF-8");
            rest.remove_prefix(c->length);
        }
        if (auto it = lineOf.find(key); it != lineOf.end())
            fail("a second '" + key + "' (the first is on line " + std::to_string(it->second) + "): keep one");
        lineOf[key] = number;
        values.byKey[key] = std::string(value);
    }
    return values;
}

ArtValues loadArtValues(const std::filesystem::path& file) {
    // A values file is a few lines; anything much larger is not one.
    return parseArtValues(readArtInput(file, 1 << 16, "the file is over 64 KiB: this is not a values file"),
                          text::quotedName(file.string()));
}

namespace {

// A text form applied to `text`: upper or lower case, or a blank between its characters.
std::optional<std::string> textForm(const std::string& form, const std::string& text) {
    if (form == "upper") return text::upperAscii(text);
    if (form == "lower") return text::lowerAscii(text);
    if (form != "spaced") return std::nullopt;
    std::string out;
    for (std::string_view rest = text; !rest.empty();) {
        std::optional<text::Utf8Char> c = text::decodeUtf8(rest);
        // A byte that does not decode is taken as one character, so the loop still moves on.
        std::size_t n = c ? c->length : 1;
        // The blank goes in front of every character but the first, so "ABC" becomes the five
        // characters "A B C": a spaced value of n characters needs 2n - 1 cells.
        if (!out.empty()) out += ' ';
        out += rest.substr(0, n);
        rest.remove_prefix(n);
    }
    return out;
}

// A number form: at least `form` digits (1-9) or English words.
std::string numberForm(const std::string& value, const std::string& key, const std::string& form,
                       const std::string& text, const ArtValues& values) {
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars sets ec for text that starts with no number or goes beyond int, but stops without
    // an error at the 'a' of "5a"; comparing end refuses that.
    if (ec != std::errc() || end != text.data() + text.size() || n < 0)
        throw ArtError("'" + value + "' needs a whole number, and " + values.source + " gives '" + key + "' as " +
                       text::quoted(text));
    if (form == "words") {
        if (n > 99)
            throw ArtError("'" + value + "' writes 0 to 99 in words, and " + values.source + " gives " +
                           std::to_string(n) + ": show it as '" + key + "' instead");
        return inWords(n);
    }
    // Going through the number drops zeros the values file had: "007" with form "2" becomes "7",
    // then "07". A longer number is never cut, so 123 stays "123".
    std::string digits = std::to_string(n);
    std::size_t width = static_cast<std::size_t>(form[0] - '0');
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

bool isNumberForm(std::string_view form) {
    return form == "words" || (form.size() == 1 && form[0] >= '1' && form[0] <= '9');
}

}  // namespace

bool validFieldForms(std::string_view forms) {
    // A number form must stand alone: "2:upper" fails, since the loop accepts text forms only.
    if (isNumberForm(forms)) return true;
    for (std::size_t at = 0;;) {
        std::size_t next = forms.find(':', at);
        std::string_view form = forms.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        if (form != "upper" && form != "lower" && form != "spaced") return false;
        if (next == std::string_view::npos) return true;
        // After a trailing ':' this is the text's length, where substr gives an empty form, which
        // is refused.
        at = next + 1;
    }
}

std::string fieldText(const std::string& value, const ArtValues& values) {
    std::size_t colon = value.find(':');
    std::string key = value.substr(0, colon);
    auto it = values.byKey.find(key);
    if (it == values.byKey.end())
        throw ArtError("it shows '" + key + "', which " + values.source + " does not give: add a line '" + key +
                       " VALUE' there");
    std::string text = it->second;
    if (colon == std::string::npos) return text;
    const std::string forms = value.substr(colon + 1);
    if (isNumberForm(forms)) return numberForm(value, key, forms, text, values);
    // Text forms, one after another: "name:lower:spaced".
    for (std::size_t at = 0; at <= forms.size();) {
        std::size_t next = forms.find(':', at);
        std::string form = forms.substr(at, next == std::string::npos ? std::string::npos : next - at);
        std::optional<std::string> shaped = textForm(form, text);
        if (!shaped)
            throw ArtError("'" + value + "': the form after ':' is a digit 1-9 or 'words' (for a number), or "
                           "'upper', 'lower' or 'spaced', one after another ('name:lower:spaced')");
        text = *shaped;
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return text;
}

// A value is checked whole before its cells are touched, so a faulty field keeps its old
// characters; fields ahead of it in the list are already filled when the error is thrown.
void fillFields(ArtSource& art, const ArtValues& values, const std::string& sourceName) {
    for (const ArtField& field : art.fields) {
        const std::string where = sourceName + ":" + std::to_string(field.line) + ": column " +
                                  std::to_string(field.column + 1) + ": field '" + std::string(1, field.mark) +
                                  "' (" + field.value + "): ";
        std::string text;
        try {
            text = fieldText(field.value, values);
        } catch (const ArtError& e) {
            throw ArtError(where + e.what());
        }
        // Collected first because the width counts cells, not UTF-8 bytes: an accented e is two
        // bytes but one code.
        std::vector<std::uint8_t> codes;
        for (std::string_view rest = text; !rest.empty();) {
            std::optional<text::Utf8Char> c = text::decodeUtf8(rest);
            std::optional<std::uint8_t> code = c ? text::unicodeToCp437(c->codePoint) : std::nullopt;
            if (!code || *code < 0x20 || *code == 0x7F)
                throw ArtError(where + "the value " + text::quoted(text) +
                               " has a character the card cannot show: use code page 437 characters in " +
                               values.source);
            codes.push_back(*code);
            rest.remove_prefix(c->length);
        }
        if (static_cast<int>(codes.size()) > field.width)
            throw ArtError(where + "the value " + text::quoted(text) + " is " + std::to_string(codes.size()) +
                           " characters and the field " + std::to_string(field.width) +
                           " cells: mark more cells for it in the fields layer, or shorten the value");
        // Only the character changes; attribute and written flag stay. In an 80-column drawing a
        // field at row 2, column 10 starts at cell 2 * 80 + 10 = 170; "5" in a width of 3 fills
        // that cell and blanks the next two.
        for (int i = 0; i < field.width; ++i)
            art.cells[static_cast<std::size_t>(field.row) * art.columns + field.column + i].character =
                i < static_cast<int>(codes.size()) ? codes[static_cast<std::size_t>(i)] : static_cast<std::uint8_t>(' ');
    }
}

}  // namespace art
