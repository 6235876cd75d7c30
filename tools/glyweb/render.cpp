// A piece as a PNG, rendered by libansilove as its SAUCE record asks, and a
// thumbnail of its top made with libgd.
#include <ansilove.h>
#include <gd.h>
#include <strings.h>

#include <cstring>

#include "tools/glyweb/glyweb.h"

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kThumbWidth = 160;
constexpr int kThumbHeightMax = 240;
constexpr int kCellHeight = 16;

// SAUCE font names (the SAUCE specification's FontName list) and the
// libansilove font each one is drawn with.  Kickstart 1.x's Topaz is
// ansilove's "topaz500", Kickstart 2.x's is "topaz".
struct FontName {
    const char* sauce;
    uint8_t ansilove;
};
const FontName kFonts[] = {
    {"IBM VGA", ANSILOVE_FONT_CP437},          {"IBM VGA50", ANSILOVE_FONT_CP437_80x50},
    {"IBM VGA 437", ANSILOVE_FONT_CP437},      {"IBM VGA50 437", ANSILOVE_FONT_CP437_80x50},
    {"IBM EGA", ANSILOVE_FONT_CP437},          {"IBM EGA43", ANSILOVE_FONT_CP437_80x50},
    {"IBM VGA 737", ANSILOVE_FONT_CP737},      {"IBM VGA 775", ANSILOVE_FONT_CP775},
    {"IBM VGA 850", ANSILOVE_FONT_CP850},      {"IBM VGA 852", ANSILOVE_FONT_CP852},
    {"IBM VGA 855", ANSILOVE_FONT_CP855},      {"IBM VGA 857", ANSILOVE_FONT_CP857},
    {"IBM VGA 860", ANSILOVE_FONT_CP860},      {"IBM VGA 861", ANSILOVE_FONT_CP861},
    {"IBM VGA 862", ANSILOVE_FONT_CP862},      {"IBM VGA 863", ANSILOVE_FONT_CP863},
    {"IBM VGA 865", ANSILOVE_FONT_CP865},      {"IBM VGA 866", ANSILOVE_FONT_CP866},
    {"IBM VGA 869", ANSILOVE_FONT_CP869},      {"Amiga Topaz 1", ANSILOVE_FONT_TOPAZ500},
    {"Amiga Topaz 1+", ANSILOVE_FONT_TOPAZ500_PLUS}, {"Amiga Topaz 2", ANSILOVE_FONT_TOPAZ},
    {"Amiga Topaz 2+", ANSILOVE_FONT_TOPAZ_PLUS},    {"Amiga P0T-NOoDLE", ANSILOVE_FONT_POT_NOODLE},
    {"Amiga MicroKnight", ANSILOVE_FONT_MICROKNIGHT}, {"Amiga MicroKnight+", ANSILOVE_FONT_MICROKNIGHT_PLUS},
    {"Amiga mOsOul", ANSILOVE_FONT_MOSOUL},
};

// The PNG's own size, from its header (IHDR), without decoding it.
bool png_size(const uint8_t* png, int length, int* width, int* height) {
    if (length < 24 || std::memcmp(png + 12, "IHDR", 4) != 0) return false;
    auto be32 = [](const uint8_t* p) { return int(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]); };
    *width = be32(png + 16);
    *height = be32(png + 20);
    return *width > 0 && *height > 0;
}

// The top of the piece, scaled to the thumbnail's width by averaging the
// pixels under each of its pixels (gd's own resampling costs more than the
// render itself), cut at the thumbnail's height.
bool thumbnail_of(const uint8_t* png, int length, std::string* out) {
    gdImagePtr full = gdImageCreateFromPngPtr(length, const_cast<uint8_t*>(png));
    if (!full) return false;
    int w = gdImageSX(full), h = gdImageSY(full);
    int th = int(int64_t(h) * kThumbWidth / w);
    if (th < 1) th = 1;
    if (th > kThumbHeightMax) th = kThumbHeightMax;
    gdImagePtr small = gdImageCreateTrueColor(kThumbWidth, th);
    bool ok = small != nullptr;
    if (ok) {
        for (int y = 0; y < th; y++) {
            int y0 = int(int64_t(y) * w / kThumbWidth), y1 = int(int64_t(y + 1) * w / kThumbWidth);
            if (y1 > h) y1 = h;
            if (y1 <= y0) y1 = y0 + 1;
            for (int x = 0; x < kThumbWidth; x++) {
                int x0 = int(int64_t(x) * w / kThumbWidth), x1 = int(int64_t(x + 1) * w / kThumbWidth);
                if (x1 <= x0) x1 = x0 + 1;
                unsigned r = 0, g = 0, b = 0, n = 0;
                for (int sy = y0; sy < y1 && sy < h; sy++)
                    for (int sx = x0; sx < x1 && sx < w; sx++) {
                        // libansilove's renders are palette images: their rows are read directly.
                        int c = full->trueColor ? gdImageGetPixel(full, sx, sy) : full->pixels[sy][sx];
                        r += unsigned(gdImageRed(full, c));
                        g += unsigned(gdImageGreen(full, c));
                        b += unsigned(gdImageBlue(full, c));
                        n++;
                    }
                if (n == 0) n = 1;
                small->tpixels[y][x] = gdTrueColor(int(r / n), int(g / n), int(b / n));
            }
        }
        int size = 0;
        void* bytes = gdImagePngPtrEx(small, &size, 1);  // fast compression: thumbnails are small
        ok = bytes != nullptr && size > 0;
        if (ok) out->assign(static_cast<const char*>(bytes), size_t(size));
        gdFree(bytes);
        gdImageDestroy(small);
    }
    gdImageDestroy(full);
    return ok;
}

}  // namespace

uint8_t glyweb_font_of(const std::string& sauce_font) {
    for (const FontName& f : kFonts)
        if (strcasecmp(f.sauce, sauce_font.c_str()) == 0) return f.ansilove;
    return ANSILOVE_FONT_CP437;
}

bool glyweb_render(const std::string& bytes, WebRender* out, std::string* error, bool with_thumbnail) {
    struct ansilove_ctx ctx;
    struct ansilove_options options;
    if (ansilove_init(&ctx, &options) != 0) {
        *error = "the renderer could not start";
        return false;
    }
    Sauce sauce = art_read_sauce(bytes);
    int columns = art_sauce_columns(sauce);
    options.columns = int16_t(columns > 0 && columns <= 255 ? columns : kDefaultColumns);
    options.icecolors = art_sauce_ice(sauce);
    options.bits = uint8_t(art_sauce_letter_spacing(sauce) == 9 ? 9 : 8);
    options.font = glyweb_font_of(sauce.font);
    // libansilove reads the buffer only; it is ours, and never unmapped.
    ctx.buffer = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()));
    ctx.length = sauce.art_bytes;
    ctx.maplen = 0;
    bool ok = ctx.length > 0 && ansilove_ansi(&ctx, &options) == 0 && ctx.png.buffer && ctx.png.length > 0;
    if (!ok) {
        *error = ctx.length == 0 ? "the piece is empty" : ansilove_error(&ctx);
    } else {
        out->png.assign(reinterpret_cast<const char*>(ctx.png.buffer), size_t(ctx.png.length));
        png_size(ctx.png.buffer, ctx.png.length, &out->width, &out->height);
        int cell_width = options.font >= ANSILOVE_FONT_MICROKNIGHT ? 8 : options.bits;
        int cell_height = options.font == ANSILOVE_FONT_CP437_80x50 ? 8 : kCellHeight;
        out->columns = cell_width > 0 ? out->width / cell_width : 0;
        out->rows = cell_height > 0 ? out->height / cell_height : 0;
        ok = out->width > 0 && (!with_thumbnail || thumbnail_of(ctx.png.buffer, ctx.png.length, &out->thumbnail));
        if (!ok) *error = "the render could not be read back";
    }
    ctx.buffer = nullptr;
    ansilove_clean(&ctx);
    return ok;
}
