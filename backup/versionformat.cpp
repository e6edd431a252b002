/*
 * Writes and reads the two texts that describe a version: the short label in the ZIP comment and
 * the tab-separated list of entries. Reading a list goes from nextVersionListLine, which cuts the
 * text into lines, to parseVersionListLine, which fills one entry, with parseVersionList
 * collecting what readVersionList visits. Names pass through an escape pair and times through a
 * calendar pair, so each writer here has its matching reader and the two must change together.
 * Apart from constants nothing is kept between calls; malformed text is reported by false or an
 * empty optional.
 */
#include "backup/versionformat.h"

#include "backup/utf8.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace salvenda::backup {

namespace {

// Writer and reader share these keys. Labels already on disk carry them, so with another spelling
// parseVersionLabel would no longer recognise those versions.
const std::string kVersionKey = "salvenda-version";
const std::string kFolderKey = "carpeta";
const std::string kStateKey = "estado";
constexpr int kLabelVersion = 1;

// True only when the whole text is a number that fits the type. `value` may be changed even on
// false: "12x" stores 12 and then fails because the "x" is left over.
template <typename Number> bool parseNumber(std::string_view text, Number& value, int base = 10)
{
    if (text.empty())
        return false;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return read.ec == decltype(read.ec) {} && read.ptr == text.data() + text.size();
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (H. Hinnant's civil calendar algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at the end.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down: year -1
    // gives era -1 and year of era 399, never a negative one.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Adding -3 to an unsigned month wraps round to the right result: March becomes 0, February
    // 11. For 2000-03-01 the era is 5 and the day of era 0, so the result is 5 * 146097 - 719468 =
    // 11017.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // Moves day 0 from 1970-01-01 to 0000-03-01, undoing the offset that daysFromCivil subtracts.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing by 365. Day 0 gives day of era
    // 135080, year of era 369 and day of year 306, which is January 1 of 1970 once the last line
    // adds the year back.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

std::string escapedName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    std::size_t at = 0;
    while (at < name.size()) {
        const char c = name[at];
        // These characters are valid UTF-8, so they must be caught before the sequence test: a raw
        // line break would end the list line early, and a raw backslash would read back as an
        // escape.
        if (c == '\\' || c == '\t' || c == '\n' || c == '\r') {
            out += '\\';
            out += c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
            ++at;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = utf8Sequence(name, at, code);
        if (length == 0) {
            // Room for the backslash, the "x", two digits and the terminator. Only one byte is
            // consumed, so a valid sequence right after a bad byte is still kept as it is.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
            ++at;
            continue;
        }
        out.append(name, at, length);
        at += length;
    }
    return out;
}

// The name as a list writes it, read back into `out` (its buffer reused);
// false when an escape is not one the list writes.
bool unescapeName(std::string_view text, std::string& out)
{
    out.clear();
    for (;;) {
        const auto escape = text.find('\\');
        // Without a further backslash `escape` is npos, and substr then takes all that remains.
        out.append(text.substr(0, escape));
        if (escape == std::string_view::npos)
            return true;
        text.remove_prefix(escape + 1);
        if (text.empty())
            return false;
        switch (text.front()) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'x': {
            unsigned value = 0;
            // The size is tested first because substr would quietly return a single digit from a
            // text cut short. "xff" gives the byte 255.
            if (text.size() < 3 || !parseNumber(text.substr(1, 2), value, 16))
                return false;
            out += static_cast<char>(value);
            // Only the two digits go here; the letter is removed after the switch, as for the
            // other escapes.
            text.remove_prefix(2);
            break;
        }
        default:
            return false;
        }
        text.remove_prefix(1);
    }
}

}  // namespace

bool parseVersionListLine(std::string_view line, ListedEntry& entry)
{
    // Five fields, then the name: the rest of the line. The fields are
    // short: a loop finds their ends sooner than a search call a field.
    std::string_view parts[5];
    std::size_t at = 0;
    for (std::string_view& part : parts) {
        const std::size_t from = at;
        while (at < line.size() && line[at] != '\t')
            ++at;
        // Each of the five fields must end in a tab, so a line that stops inside one is refused.
        if (at == line.size())
            return false;
        part = line.substr(from, at - from);
        ++at;
    }
    line.remove_prefix(at);
    if (parts[0].size() != 1)
        return false;
    switch (parts[0][0]) {
    case 'f':
        entry.type = ListedType::File;
        break;
    case 'd':
        entry.type = ListedType::Folder;
        break;
    case 'l':
        entry.type = ListedType::Link;
        break;
    default:
        return false;
    }
    const auto mtime = parseUtcTime(parts[2]);
    // Fields are written straight into `entry`, so after a false it may mix this line's values
    // with the previous one's and must not be used. Numbers too large for their field fail too,
    // such as nine significant hexadecimal digits for the CRC.
    if (!mtime || !parseNumber(parts[1], entry.size) || !parseNumber(parts[3], entry.crc, 16)
        || !parseNumber(parts[4], entry.permissions, 8) || !unescapeName(line, entry.name) || entry.name.empty())
        return false;
    entry.mtime = *mtime;
    return true;
}

std::string versionLabelText(const VersionLabel& label)
{
    return kVersionKey + "=" + std::to_string(kLabelVersion) + "\n" + kFolderKey + "=" + label.folder + "\n" + kStateKey
           + "=" + std::to_string(label.state) + "\n";
}

std::optional<VersionLabel> parseVersionLabel(std::string_view comment)
{
    VersionLabel label;
    bool first = true;
    bool hasState = false;
    while (!comment.empty()) {
        auto cut = comment.find('\n');
        std::string_view line = comment.substr(0, cut);
        // A last line without a line break has npos as its cut; adding 1 to that would wrap to 0
        // and the loop would never end.
        comment.remove_prefix(cut == std::string_view::npos ? comment.size() : cut + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto equals = line.find('=');
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
        // The version key must come first, which rejects other comments at once. Higher version
        // numbers are accepted and unknown keys passed over; when a key is repeated, the last one
        // counts.
        if (first) {
            int version = 0;
            if (key != kVersionKey || !parseNumber(value, version) || version < 1)
                return std::nullopt;
            first = false;
        } else if (key == kFolderKey) {
            label.folder = value;
        } else if (key == kStateKey) {
            hasState = parseNumber(value, label.state);
        }
    }
    if (first || label.folder.empty() || !hasState)
        return std::nullopt;
    return label;
}

std::int64_t daysSinceEpoch(std::int64_t year, unsigned month, unsigned day) { return daysFromCivil(year, month, day); }

std::string utcTimeText(std::int64_t seconds)
{
    // Rounds down before 1970 too: -1 gives day -1 and 86399 seconds left, written as
    // 1969-12-31T23:59:59Z.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t rest = seconds - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(year), month, day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

std::optional<std::int64_t> parseUtcTime(std::string_view text)
{
    // Every field in plain digits, as the lists write them (read without
    // a call a field; anything else by the rule below).
    const auto digits = [&text](std::size_t at, std::size_t count, unsigned& value) {
        value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            // A character below "0" wraps to a huge unsigned value, so one comparison rejects both
            // sides of the digit range.
            const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned('0');
            if (digit > 9)
                return false;
            value = value * 10 + digit;
        }
        return true;
    };
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (text.size() == 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' && text[16] == ':'
        && text[19] == 'Z' && digits(0, 4, y) && digits(5, 2, mo) && digits(8, 2, d) && digits(11, 2, h)
        && digits(14, 2, mi) && digits(17, 2, se)) {
        // Second 60 is let through for leap seconds; it yields the same count as second 0 of the
        // next minute.
        if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
            return std::nullopt;
        return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    }
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':'
        || text[19] != 'Z')
        return std::nullopt;
    // The year is signed here, so "-001", which utcTimeText writes for year -1, is read back
    // although the digit-only path above refuses it.
    std::int64_t year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!parseNumber(text.substr(0, 4), year) || !parseNumber(text.substr(5, 2), month)
        || !parseNumber(text.substr(8, 2), day) || !parseNumber(text.substr(11, 2), hour)
        || !parseNumber(text.substr(14, 2), minute) || !parseNumber(text.substr(17, 2), second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string versionListText(const std::string& folder, const std::vector<ListedEntry>& entries)
{
    // The folder's name is escaped as well, since a line break in it would end the remark and
    // leave the rest to be read as an entry.
    std::string text =
        "# salvenda: lista de " + escapedName(folder) + "\n# tipo\ttama\xc3\xb1o\tfecha\tcrc32\tmodo\tnombre\n";
    // Holds only the fields before the name, whose lengths are bounded; the name can be of any
    // length and is appended apart.
    char line[120];
    for (const ListedEntry& entry : entries) {
        const char type = entry.type == ListedType::Folder ? 'd' : entry.type == ListedType::Link ? 'l' : 'f';
        std::snprintf(line, sizeof line, "%c\t%llu\t%s\t%08x\t%o\t", type, static_cast<unsigned long long>(entry.size),
                      utcTimeText(entry.mtime).c_str(), static_cast<unsigned>(entry.crc),
                      static_cast<unsigned>(entry.permissions & 07777));
        text += line;
        text += escapedName(entry.name);
        text += '\n';
    }
    return text;
}

bool nextVersionListLine(std::string_view& text, std::string_view& line)
{
    while (!text.empty()) {
        const auto cut = text.find('\n');
        // `line` points into the caller's text, which must outlive it.
        line = text.substr(0, cut);
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() != '#')
            return true;
    }
    return false;
}

bool readVersionList(std::string_view text, const std::function<void(const ListedEntry&)>& visit)
{
    ListedEntry entry;
    std::string_view line;
    while (nextVersionListLine(text, line)) {
        if (!parseVersionListLine(line, entry))
            return false;
        visit(entry);
    }
    return true;
}

std::optional<std::vector<ListedEntry>> parseVersionList(std::string_view text)
{
    std::vector<ListedEntry> entries;
    // One line break per entry plus the remarks, so a list written here fits without the vector
    // growing.
    entries.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    // The visited entry is reused for the next line, so it has to be copied. Entries gathered
    // before a malformed line are dropped with the vector.
    if (!readVersionList(text, [&entries](const ListedEntry& entry) { entries.push_back(entry); }))
        return std::nullopt;
    return entries;
}

}  // namespace salvenda::backup
