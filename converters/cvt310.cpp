// cvt310: brings a gallery's ANSI.DAT from the 3.10 layout (70-byte records:
// number text, description) to the 3.1b layout (123-byte records: number
// text, description, download count, uploader), keeping the old file as
// ANSI310.OLD.  Run in the gallery's directory; art files are not touched.
//
// Conventions: records are raw little-endian byte blocks; every field written
// is NUL-terminated within its width with zeros after the text.
#include "converters/cvt_file.h"

namespace {

// 3.10 record.
constexpr size_t kOldSize = 70;
constexpr size_t kOldNumber = 0, kOldNumberWidth = 5;
constexpr size_t kOldDescription = 5, kOldDescriptionWidth = 65;

// 3.1b record.
constexpr size_t kNewSize = 123;
constexpr size_t kNewNumber = 0;
constexpr size_t kNewDescription = 5;
constexpr size_t kNewDownloads = 70;
constexpr size_t kNewUploader = 72;

// 3.10 galleries were all kept by the sysop, so every picture is credited to them.
constexpr char kUploader[] = "SysOp";

// The white space that the C library's isspace knows in the "C" locale;
// spelled out so that no locale can change which bytes go.
bool cvt310_is_blank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void cvt310_convert(const uint8_t* in, uint8_t* out) {
    cvt_copy_text(out + kNewNumber, kOldNumberWidth, in + kOldNumber, kOldNumberWidth);
    const uint8_t* description = in + kOldDescription;
    size_t n = cvt_text_length(description, kOldDescriptionWidth);
    while (n > 0 && cvt310_is_blank(description[n - 1])) --n;
    memcpy(out + kNewDescription, description, n);
    out[kNewDownloads] = 0;
    out[kNewDownloads + 1] = 0;
    memcpy(out + kNewUploader, kUploader, sizeof kUploader - 1);
}

const char kHelp[] =
    "Usage: cvt310\n"
    "Converts a Glyphora 3.10 ANSI.DAT in the current directory to the 3.1b\n"
    "layout.  Run cvt31b afterwards to reach the current layout.\n"
    "\n"
    "  - The old file is kept as ANSI310.OLD; art files are not touched.\n"
    "  - Descriptions lose trailing blanks; every picture is credited to \"SysOp\"\n"
    "    with 0 downloads.\n"
    "  - Without an ANSI.DAT (any case of the name) nothing is renamed or\n"
    "    deleted, and an existing ANSI310.OLD stays.\n"
    "  - When ANSI310.OLD already exists (a second run) the program stops with\n"
    "    a message and exit status 1 and changes no file.\n"
    "  - A trailing partial record is converted with its missing bytes as zero.\n"
    "  - When the new file cannot be written, ANSI.DAT is put back as it was.\n"
    "\n"
    "--help shows this text and --version the release; no other argument is taken.\n";

const CvtProgram kProgram = {
    .name = "cvt310",
    .backup = "ANSI310.OLD",
    .input_size = kOldSize,
    .output_size = kNewSize,
    .lines =
        {
            "Converting Glyphora 3.10 ANSI.DAT.\n",
            "Renaming ANSI.DAT to ANSI310.OLD.\n",
            "Writing file to ANSI.DAT....\n",
            "Done!  Your Glyphora 3.10 files have been converted.\n",
            "Your old data file is now called ANSI310.OLD.\n",
        },
    .help = kHelp,
    .convert = cvt310_convert,
};

}  // namespace

int main(int argc, char** argv) { return cvt_main(kProgram, argc, argv); }
