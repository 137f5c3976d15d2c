// Build-time generator of the GBK decoding tables.
//
// It asks ICU's "gb18030" converter for every two-byte code (23,940 of them)
// and every four-byte code of the BMP range (pointers 0..39419), applies the
// reviewed patch list, and writes a C++ source with the tables. Usage:
//   gbk_tablegen <patch list> <output .cpp>
#include <unicode/ucnv.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kTwoByteCount = 126 * 190;
constexpr int kFourByteBmpPointers = 39420;

// The one code point ICU gives for `bytes`, or -1 when it refuses them or
// gives anything else.
long convert(UConverter* converter, const char* bytes, int length) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter);
    UChar out[8];
    const int32_t n = ucnv_toUChars(converter, out, 8, bytes, length, &status);
    if (U_FAILURE(status)) return -1;
    if (n == 1 && !(out[0] >= 0xD800 && out[0] <= 0xDFFF)) return out[0];
    if (n == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
        return 0x10000 + ((out[0] - 0xD800) << 10) + (out[1] - 0xDC00);
    }
    return -1;
}

long parse_code_point(const std::string& text) {
    if (text == "none") return -1;
    if (text.rfind("U+", 0) != 0) throw std::runtime_error("bad code point " + text);
    return std::stol(text.substr(2), nullptr, 16);
}

int fail(const std::string& message) {
    std::cerr << "gbk_tablegen: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: gbk_tablegen <patch list> <output .cpp>");
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("gb18030", &status);
    if (U_FAILURE(status)) return fail(std::string("cannot open gb18030: ") + u_errorName(status));
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);

    std::vector<long> two_byte(kTwoByteCount, -1);
    for (int pointer = 0; pointer < kTwoByteCount; ++pointer) {
        const int lead = pointer / 190 + 0x81;
        const int trail_index = pointer % 190;
        const int trail = trail_index + (trail_index < 0x3F ? 0x40 : 0x41);
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        two_byte[pointer] = convert(converter, bytes, 2);
    }
    std::vector<long> four_byte(kFourByteBmpPointers, -1);
    for (int pointer = 0; pointer < kFourByteBmpPointers; ++pointer) {
        const char bytes[4] = {
            static_cast<char>(pointer / 12600 + 0x81), static_cast<char>(pointer / 1260 % 10 + 0x30),
            static_cast<char>(pointer / 10 % 126 + 0x81), static_cast<char>(pointer % 10 + 0x30)};
        four_byte[pointer] = convert(converter, bytes, 4);
        if (four_byte[pointer] < 0 || four_byte[pointer] > 0xFFFF) {
            return fail("ICU gives no BMP character for four-byte pointer " + std::to_string(pointer));
        }
    }
    // 0x80 alone.
    const char euro_byte[1] = {static_cast<char>(0x80)};
    const long icu_80 = convert(converter, euro_byte, 1);
    ucnv_close(converter);

    // Apply the reviewed patches, checking ICU's side of each one.
    std::ifstream patches(argv[1]);
    if (!patches) return fail(std::string("cannot read ") + argv[1]);
    long single_80 = icu_80;
    std::vector<std::pair<long, int>> aliases;  // private-use code point -> pointer
    std::string line;
    int applied = 0;
    while (std::getline(patches, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string code, icu_text, target_text;
        if (!(fields >> code >> icu_text >> target_text)) return fail("bad patch line: " + line);
        const long icu_expected = parse_code_point(icu_text);
        const long target = parse_code_point(target_text);
        if (code.size() == 2) {
            if (std::stol(code, nullptr, 16) != 0x80) return fail("only 80 may be a single byte: " + line);
            if (icu_80 != icu_expected) return fail("ICU no longer gives " + icu_text + " for 80");
            single_80 = target;
        } else {
            const long bytes = std::stol(code, nullptr, 16);
            const int lead = static_cast<int>(bytes >> 8), trail = static_cast<int>(bytes & 0xFF);
            const int pointer = (lead - 0x81) * 190 + (trail - (trail < 0x7F ? 0x40 : 0x41));
            if (pointer < 0 || pointer >= kTwoByteCount) return fail("not a two-byte code: " + line);
            if (two_byte[pointer] != icu_expected) {
                char actual[16];
                std::snprintf(actual, sizeof actual, "U+%04lX", two_byte[pointer]);
                return fail("ICU gives " + std::string(actual) + " for " + code +
                            ", the patch list expects " + icu_text);
            }
            two_byte[pointer] = target;
            // The private-use character keeps its code, except U+E5E5.
            if (icu_expected >= 0xE000 && icu_expected <= 0xF8FF && icu_expected != 0xE5E5) {
                aliases.emplace_back(icu_expected, pointer);
            }
        }
        ++applied;
    }
    if (single_80 != 0x20AC) return fail("the patch list must map 80 to U+20AC");

    std::ofstream out(argv[2]);
    out << "// Generated by tools/gbk-tablegen from ICU " << U_ICU_VERSION << " \"gb18030\" and " << applied
        << " reviewed patches. Do not edit.\n";
    out << "#include \"base/encoding/gbk_tables.h\"\n\nnamespace brackwen::gbk_tables {\n\n";
    out << "const std::uint16_t kTwoByte[kTwoByteCount] = {";
    for (int i = 0; i < kTwoByteCount; ++i) {
        if (i % 16 == 0) out << "\n   ";
        out << " " << (two_byte[i] < 0 ? 0 : two_byte[i]) << ",";
    }
    out << "\n};\n\n";
    // Four-byte BMP codes as runs of consecutive code points.
    std::vector<std::pair<int, long>> runs;
    for (int p = 0; p < kFourByteBmpPointers; ++p) {
        if (p == 0 || four_byte[p] != four_byte[p - 1] + 1) runs.emplace_back(p, four_byte[p]);
    }
    out << "const FourByteRun kFourByteRuns[] = {";
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i % 6 == 0) out << "\n   ";
        out << " {" << runs[i].first << ", " << runs[i].second << "},";
    }
    out << "\n};\nconst std::size_t kFourByteRunCount = " << runs.size() << ";\n\n";
    out << "const EncodeAlias kEncodeAliases[] = {";
    for (const auto& [cp, pointer] : aliases)
        out << "\n    {" << cp << ", " << pointer << "},";
    out << "\n};\nconst std::size_t kEncodeAliasCount = " << aliases.size() << ";\n\n";
    out << "}  // namespace brackwen::gbk_tables\n";
    if (!out) return fail(std::string("cannot write ") + argv[2]);
    return 0;
}
