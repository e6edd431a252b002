// salvenda_zipcorpus: writes a seeded, realistic user folder for the ZIP
// benchmark (never into git: put it under /tmp or the build folder).
//
//   salvenda_zipcorpus [--seed N] [--size 1g|100m] [--kind user|mixed] FOLDER
//
// The user folder (the default kind), about 1 GiB (or 100 MiB): tens of
// thousands of small text, source, CSV and JSON files in nested folders,
// medium documents, already-compressed files (random bytes standing in for
// photos and videos) and a few large files that mix compressible text with
// random data. Names carry accents and spaces.
//
// The mixed kind is only large files of the last sort: mail stores whose
// messages (text, 2 KiB to 256 KiB) carry attachments (random bytes, 16 KiB
// to 4 MiB) now and then, and a disk image of long text and random extents.
//
// The same seed gives the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// SplitMix64 generator: the whole state is one 64-bit number, so any seed works, zero included.
// One instance is made in main and handed on by reference, so each draw depends on the number of
// draws before it. Passing it by value would replay the same numbers, and adding or removing a
// single draw changes everything generated afterwards for a given seed.
struct Random {
    std::uint64_t state;
    std::uint64_t next()
    {
        // The state moves by an odd constant, so it passes through all 2^64 values before
        // repeating. The shifts and multiplications below only scramble the returned copy and
        // don't feed back into the state.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must not be zero, since the remainder would then be undefined. The
    // slight bias of the remainder doesn't matter for ranges as small as those used here.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Roughly log-uniform between lo and hi.
    std::size_t logSize(std::size_t lo, std::size_t hi)
    {
        const double a = std::log(static_cast<double>(lo));
        const double b = std::log(static_cast<double>(hi));
        // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so u is
        // at least 0 and below 1. Interpolating between the logarithms makes small sizes common:
        // logSize(200, 49152) gives half its results below about 3135, the square root of 200 x
        // 49152. lo must be above zero for its logarithm to be finite.
        const double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
        return static_cast<std::size_t>(std::exp(a + (b - a) * u));
    }
};

// The order matters: word() picks the early entries far more often. No entry holds a quote, a
// backslash or a semicolon, which lets the CSV, JSON and C writers insert them without escaping.
const char* const kWords[] = {"el",
                              "la",
                              "de",
                              "que",
                              "y",
                              "en",
                              "un",
                              "una",
                              "por",
                              "con",
                              "para",
                              "los",
                              "las",
                              "del",
                              "se",
                              "su",
                              "informe",
                              "cliente",
                              "factura",
                              "pedido",
                              "reunión",
                              "proyecto",
                              "año",
                              "mañana",
                              "número",
                              "dirección",
                              "teléfono",
                              "contraseña",
                              "revisión",
                              "presupuesto",
                              "entrega",
                              "equipo",
                              "señal",
                              "cuenta",
                              "copia",
                              "archivo",
                              "carpeta",
                              "sistema",
                              "usuario",
                              "fecha",
                              "importe",
                              "total",
                              "pagado",
                              "pendiente",
                              "envío",
                              "the",
                              "of",
                              "and",
                              "to",
                              "in",
                              "is",
                              "for",
                              "on",
                              "with",
                              "as",
                              "report",
                              "customer",
                              "invoice",
                              "order",
                              "meeting",
                              "project",
                              "delivery",
                              "team",
                              "account",
                              "backup",
                              "folder",
                              "system",
                              "user",
                              "date",
                              "amount",
                              "value",
                              "result",
                              "status",
                              "error",
                              "warning",
                              "update",
                              "version",
                              "release",
                              "build",
                              "test",
                              "data",
                              "según",
                              "también",
                              "después",
                              "está",
                              "más",
                              "aquí",
                              "próximo",
                              "último",
                              "código",
                              "método",
                              "función",
                              "información",
                              "configuración",
                              "documentación",
                              "aplicación",
                              "operación",
                              "situación",
                              "administración"};
// Taken from the array, so the table can grow without touching word(); a new length still changes
// the text that a given seed produces.
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Each entry becomes a single path component, so it must not contain a slash. Some of these names
// are also the fixed folders for photos, videos and mailboxes in main, so small files can land
// beside those.
const char* const kFolders[] = {
    "Informes 2023", "Fotos de vacaciones", "Música",          "Contabilidad año 2024", "Proyectos",
    "código fuente", "Documentos viejos",   "Correspondencia", "Presentaciones",        "Clientes España",
    "notas",         "Descargas",           "Vídeos familia",  "copias de señal",       "datos crudos",
    "Mañana",        "Trabajo & ocio",      "50% hecho"};
constexpr std::size_t kFolderCount = sizeof kFolders / sizeof kFolders[0];

const char* const kStems[] = {
    "reunión equipo",     "factura nº", "presupuesto", "notas", "resumen", "informe", "lista de la compra",
    "contraseñas viejas", "datos",      "main",        "util",  "config",  "pedido",  "acta",
    "carta a José",       "índice",     "canción",     "tabla"};
constexpr std::size_t kStemCount = sizeof kStems / sizeof kStems[0];

// The smaller of two uniform indexes leans towards the start of the table. With 99 words, the
// first is drawn with probability 197/9801, about 2 %, and the last with 1/9801.
std::string word(Random& r)
{
    // Favour the first words (a rough Zipf law), as real text does.
    const std::size_t a = r.below(kWordCount);
    const std::size_t b = r.below(kWordCount);
    return kWords[std::min(a, b)];
}

// The size is a target for the whole buffer, not for the amount added, so callers clear the buffer
// first. The length is tested only between sentences, so the result reaches the target and can
// pass it by part of a sentence and a blank line. Callers that need an exact length cut the buffer
// afterwards.
void appendProse(Random& r, std::string& out, std::size_t size)
{
    while (out.size() < size) {
        // Sentences have 6 to 19 words; the last word gets the full stop and line break in place
        // of a space.
        const std::size_t n = 6 + r.below(14);
        for (std::size_t i = 0; i < n; ++i) {
            out += word(r);
            out += i + 1 == n ? ".\n" : " ";
        }
        if (r.below(5) == 0)
            out += "\n";
    }
}

// Rows are written whole, so the text can run past the size by part of a row. Semicolons separate
// the fields because the amount uses a decimal comma.
void appendCsv(Random& r, std::string& out, std::size_t size)
{
    out += "fecha;cliente;concepto;importe;pagado\n";
    while (out.size() < size) {
        // Days stop at 28 so that the date exists in every month. Months and days aren't padded
        // with zeros, as in 2024-3-7.
        out += "2024-" + std::to_string(1 + r.below(12)) + "-" + std::to_string(1 + r.below(28)) + ";";
        out += "C" + std::to_string(1000 + r.below(900)) + ";" + word(r) + " " + word(r) + ";";
        out += std::to_string(r.below(100000)) + "," + std::to_string(r.below(100)) + ";";
        out += r.below(2) ? "sí\n" : "no\n";
    }
}

void appendJson(Random& r, std::string& out, std::size_t size)
{
    out += "[\n";
    while (out.size() < size) {
        out += "  {\"id\": " + std::to_string(r.next() % 1000000) + ", \"nombre\": \"" + word(r) + " " + word(r)
               + "\", \"activo\": " + (r.below(2) ? "true" : "false") + ", \"saldo\": " + std::to_string(r.below(99999))
               + "." + std::to_string(r.below(100)) + ", \"etiquetas\": [\"" + word(r) + "\", \"" + word(r) + "\"]},\n";
    }
    // Every record ends in a comma, so the empty object closes the list as valid JSON. These 7
    // bytes come on top of the requested size.
    out += "  {}\n]\n";
}

void appendSource(Random& r, std::string& out, std::size_t size)
{
    out += "#include <stdio.h>\n\n";
    while (out.size() < size) {
        const std::string name = word(r) + "_" + word(r);
        out += "static int " + name + "(int " + word(r) + ", const char *texto)\n{\n";
        const std::size_t lines = 3 + r.below(12);
        for (std::size_t i = 0; i < lines; ++i) {
            // The doubled backslash puts the two characters \n into the generated file, which
            // keeps its string literal on one line.
            out += "    if (" + word(r) + " > " + std::to_string(r.below(1000)) + ")\n        return printf(\"%s "
                   + word(r) + "\\n\", texto);\n";
        }
        out += "    return 0;\n}\n\n";
    }
}

// Fills the buffer to exactly the requested size, unlike the text writers. Whole 8-byte draws are
// copied in the machine's byte order, then one draw is spent on each remaining byte: 13 bytes take
// one draw for the first 8 and five more for the rest.
void appendRandom(Random& r, std::string& out, std::size_t size)
{
    // Adding 8 on the left avoids size - 8, which would wrap around for sizes below 8.
    while (out.size() + 8 <= size) {
        const std::uint64_t v = r.next();
        out.append(reinterpret_cast<const char*>(&v), 8);
    }
    while (out.size() < size)
        out += static_cast<char>(r.next());
}

// Replaces a file that already has this name but still adds its full length to the total, so names
// must be unique within a run. Callers ensure that by putting their loop index in the name.
void writeFile(const std::filesystem::path& path, const std::string& bytes, std::uint64_t& total)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    total += bytes.size();
}

std::filesystem::path nestedFolder(Random& r, const std::filesystem::path& root)
{
    std::filesystem::path folder = root;
    const std::size_t depth = 1 + r.below(4);
    // Only the third and fourth levels get a number from 0 to 7, giving paths such as
    // Proyectos/notas/Descargas 3. The upper two levels thus reuse the same 18 names and fill up
    // with many files.
    for (std::size_t i = 0; i < depth; ++i)
        folder /= std::string(kFolders[r.below(kFolderCount)]) + (i > 1 ? " " + std::to_string(r.below(8)) : "");
    return folder;
}

// Writes a large file of pieces drawn by `piece` (size, text or not).
template <typename Piece>
std::uint64_t writeMixedFile(Random& r, const std::filesystem::path& path, std::uint64_t size, Piece piece)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    std::string bytes;
    std::uint64_t written = 0;
    // piece() must return a size above zero, or the loop would not advance. Capping each piece at
    // what is left makes the file end exactly at size and keeps the unsigned subtraction from
    // wrapping.
    while (written < size) {
        bytes.clear();
        const auto [want, text] = piece();
        const std::size_t length = std::min<std::uint64_t>(size - written, want);
        if (text)
            appendProse(r, bytes, length);
        else
            appendRandom(r, bytes, length);
        // Prose can overshoot, so it is cut back here, perhaps in the middle of a word. Both
        // writers reach at least this length, so the resize doesn't pad with zero bytes.
        bytes.resize(length);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        written += length;
    }
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return written;
}

// Mail stores and a disk image, `scale` tenths of 1 GiB.
void writeMixedCorpus(Random& r, const std::filesystem::path& root, std::uint64_t scale, std::uint64_t& files,
                      std::uint64_t& total)
{
    // With the 224 MiB disk image these add up to 1024 MiB. Dividing by 10 before scaling drops
    // remainders: the image loses 4 bytes at full scale, while the mail sizes divide evenly.
    const std::uint64_t mailSizes[] = {300u << 20, 220u << 20, 160u << 20, 120u << 20};
    for (std::size_t i = 0; i < 4; ++i) {
        total += writeMixedFile(r, root / "Correo" / ("buzón " + std::to_string(i) + ".mbox"),
                                mailSizes[i] / 10 * scale, [&r] {
                                    // One message in twelve carries an attachment:
                                    // about half the bytes.
                                    const bool attachment = r.below(12) == 0;
                                    // The mean of logSize is (hi - lo) / ln(hi / lo): about 736
                                    // KiB for an attachment and 52 KiB for a text. Eleven texts
                                    // make some 576 KiB, so attachments hold about 56 % of the
                                    // bytes.
                                    return attachment ? std::pair(r.logSize(16 * 1024, 4 << 20), false)
                                                      : std::pair(r.logSize(2 * 1024, 256 * 1024), true);
                                });
        ++files;
    }
    total += writeMixedFile(r, root / "Máquinas virtuales" / "disco del sistema.img", (224u << 20) / 10 * scale,
                            [&r] { return std::pair(r.logSize(64 * 1024, 16 << 20), r.below(2) == 0); });
    ++files;
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t seed = 1;
    std::uint64_t scale = 10;  // tenths of the full corpus: 10 is 1 GiB, 1 is 100 MiB
    std::string target;
    bool mixed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--size" && i + 1 < argc) {
            const std::string size = argv[++i];
            // Any value other than 100m selects the full size; likewise, any kind other than mixed
            // gives the user folder.
            scale = size == "100m" ? 1 : 10;
        } else if (arg == "--kind" && i + 1 < argc) {
            mixed = std::string(argv[++i]) == "mixed";
        } else
            target = arg;
    }
    if (target.empty()) {
        std::fprintf(stderr, "usage: salvenda_zipcorpus [--seed N] [--size 1g|100m] [--kind user|mixed] FOLDER\n");
        return 2;
    }
    // Nothing here empties the folder first. A run over an existing corpus overwrites files of the
    // same name and leaves the others, so a different seed or size needs a fresh target.
    const std::filesystem::path root = std::filesystem::path(target) / "Documentos de Ana";
    Random r {seed};
    std::uint64_t total = 0;
    std::uint64_t files = 0;
    std::string bytes;
    if (mixed) {
        writeMixedCorpus(r, root, scale, files, total);
        std::printf("%llu files, %llu bytes in %s\n", static_cast<unsigned long long>(files),
                    static_cast<unsigned long long>(total), root.c_str());
        return 0;
    }

    // Small text, source, CSV and JSON files in nested folders.
    const std::size_t small = 2400 * scale;
    // 24000 files at full size and 2400 at the small one. The count shrinks with the scale, while
    // the range of file sizes stays the same.
    for (std::size_t i = 0; i < small; ++i) {
        bytes.clear();
        const std::size_t size = r.logSize(200, 48 * 1024);
        // The index keeps names apart even when the stem, the extension and the folder are drawn
        // again.
        std::string name = std::string(kStems[r.below(kStemCount)]) + " " + std::to_string(i);
        switch (r.below(4)) {
        case 0:
            appendProse(r, bytes, size);
            name += ".txt";
            break;
        case 1:
            appendCsv(r, bytes, size);
            name += ".csv";
            break;
        case 2:
            appendJson(r, bytes, size);
            name += ".json";
            break;
        default:
            appendSource(r, bytes, size);
            name += ".c";
            break;
        }
        writeFile(nestedFolder(r, root) / name, bytes, total);
        ++files;
    }
    // Medium documents (long texts and tables).
    for (std::size_t i = 0; i < 20 * scale; ++i) {
        bytes.clear();
        const std::size_t size = r.logSize(100 * 1024, 1200 * 1024);
        if (r.below(2))
            appendProse(r, bytes, size);
        else
            appendCsv(r, bytes, size);
        writeFile(nestedFolder(r, root) / ("documento largo " + std::to_string(i) + (r.below(2) ? ".txt" : ".csv")),
                  bytes, total);
        ++files;
    }
    // Photos and videos: already compressed, stood in for by random bytes.
    for (std::size_t i = 0; i < 10 * scale; ++i) {
        bytes.clear();
        appendRandom(r, bytes, r.logSize(600 * 1024, 4 * 1024 * 1024));
        writeFile(root / "Fotos de vacaciones" / ("foto playa ñandú " + std::to_string(i) + ".jpg"), bytes, total);
        ++files;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        bytes.clear();
        // Here the file size scales and the count stays at two: 40 to 41 MiB each at full size, 4
        // to 5 MiB at the small one.
        appendRandom(r, bytes, 4 * 1024 * 1024 * scale + r.below(1024 * 1024));
        writeFile(root / "Vídeos familia" / ("cumpleaños " + std::to_string(i) + ".mp4"), bytes, total);
        ++files;
    }
    // Large files mixing compressible and random stretches (a mailbox with
    // attachments, a disk image).
    const std::size_t largeSizes[] = {150u << 20, 180u << 20, 210u << 20};
    for (std::size_t i = 0; i < 3; ++i) {
        // These three sizes divide evenly by 10, so the files total 540 MiB at full scale, about
        // half the corpus, and 54 MiB at a tenth.
        const std::uint64_t size = largeSizes[i] / 10 * scale;
        const std::filesystem::path path =
            root / "copias de señal" / ("buzón de correo " + std::to_string(i) + ".mbox");
        std::filesystem::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary);
        std::uint64_t written = 0;
        // Writing piece by piece keeps at most about 8 MiB in memory, instead of a whole file of
        // up to 210 MiB.
        while (written < size) {
            bytes.clear();
            const std::size_t piece = std::min<std::uint64_t>(size - written, r.logSize(256 * 1024, 8 << 20));
            if (r.below(2))
                appendProse(r, bytes, piece);
            else
                appendRandom(r, bytes, piece);
            // Cuts the overshoot of the prose, so that the bytes in the file agree with the count
            // in written.
            bytes.resize(piece);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            written += piece;
        }
        // This loop doesn't go through writeFile, so it has to add its bytes to the total itself.
        total += written;
        ++files;
    }
    std::printf("%llu files, %llu bytes in %s\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(total), root.c_str());
    return 0;
}
