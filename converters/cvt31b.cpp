// cvt31b: brings a gallery's ANSI.DAT from the 3.1b layout (123-byte records)
// to the current 111-byte layout (number text, description, download count,
// uploader cut to 25 characters, upload file name), keeping the old file as
// ANSI31B.OLD.  Run in the gallery's directory; art files are not touched.
//
// Conventions: records are raw little-endian byte blocks; every field written
// is NUL-terminated within its width with zeros after the text.
#include "converters/cvt_file.h"

namespace {

// 3.1b record.
constexpr size_t kOldSize = 123;
constexpr size_t kOldNumber = 0, kOldNumberWidth = 5;
constexpr size_t kOldDescription = 5, kOldDescriptionWidth = 65;
constexpr size_t kOldDownloads = 70;
constexpr size_t kOldUploader = 72, kOldUploaderWidth = 51;

// Current record.
constexpr size_t kNewSize = 111;
constexpr size_t kNewNumber = 0;
constexpr size_t kNewDescription = 5;
constexpr size_t kNewDownloads = 70;
constexpr size_t kNewUploader = 72, kNewUploaderLength = 25;
constexpr size_t kNewUploadName = 98;

void cvt31b_convert(const uint8_t* in, uint8_t* out) {
    cvt_copy_text(out + kNewNumber, kOldNumberWidth, in + kOldNumber, kOldNumberWidth);
    // Copied as it stands: 3.1b descriptions were already trimmed when written.
    cvt_copy_text(out + kNewDescription, kOldDescriptionWidth, in + kOldDescription, kOldDescriptionWidth);
    out[kNewDownloads] = in[kOldDownloads];
    out[kNewDownloads + 1] = in[kOldDownloads + 1];
    cvt_copy_text(out + kNewUploader, kNewUploaderLength, in + kOldUploader, kOldUploaderWidth);
    // Old pictures never had an upload name; their art file's own name is
    // the number text, which is what a download should be called.
    cvt_copy_text(out + kNewUploadName, kOldNumberWidth, in + kOldNumber, kOldNumberWidth);
}

const char kHelp[] =
    "Usage: cvt31b\n"
    "Converts a Glyphora 3.1b ANSI.DAT in the current directory to the current\n"
    "layout.  A 3.10 gallery needs cvt310 first.\n"
    "\n"
    "  - The old file is kept as ANSI31B.OLD; art files are not touched.\n"
    "  - Number, description and download count are kept; the uploader is cut\n"
    "    to 25 characters; the upload file name becomes the art number.\n"
    "  - Without an ANSI.DAT (any case of the name) nothing is renamed or\n"
    "    deleted, and an existing ANSI31B.OLD stays.\n"
    "  - When ANSI31B.OLD already exists (a second run) the program stops with\n"
    "    a message and exit status 1 and changes no file.\n"
    "  - A trailing partial record is converted with its missing bytes as zero.\n"
    "  - When the new file cannot be written, ANSI.DAT is put back as it was.\n"
    "\n"
    "--help shows this text and --version the release; no other argument is taken.\n";

const CvtProgram kProgram = {
    .name = "cvt31b",
    .backup = "ANSI31B.OLD",
    .input_size = kOldSize,
    .output_size = kNewSize,
    .lines =
        {
            "Converting Glyphora 3.1b ANSI.DAT.\n",
            "Renaming ANSI.DAT to ANSI31B.OLD.\n",
            "Writing file to ANSI.DAT....\n",
            "Done!  Your Glyphora 3.1b files have been converted.\n",
            "Your old data file is now called ANSI31B.OLD.\n",
        },
    .help = kHelp,
    .convert = cvt31b_convert,
};

}  // namespace

int main(int argc, char** argv) { return cvt_main(kProgram, argc, argv); }
