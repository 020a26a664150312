/*
 * Gathers benchmark rows and renders them as space-padded text or as a Markdown table. Both
 * renderers reduce a row to the same eight cells through cells() and hold its note back until the
 * table is finished. The number formatters at the end stand apart from the table.
 */
#include "bench/Table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>

namespace bench {

namespace {

constexpr std::size_t columns = 8;
constexpr std::array<const char*, columns> headings { "Case", "Ours", "Floor", "Peer", "Ours / floor", "Ours / peer",
    "Target", "Met" };

// The order has to match `headings`, not Row's members: floor comes before peer here. An unset
// `met` gives an empty cell, distinct from "no".
std::array<std::string, columns> cells(const Row& row)
{
    std::string met = row.met ? (*row.met ? "yes" : "no") : "";
    return { row.name, row.ours, row.floor, row.peer, row.floorRatio, row.ratio, row.target, met };
}

// Column widths count characters, not bytes: "≤" and "×" are three bytes.
std::size_t width(const std::string& text)
{
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so "≤ 5" has five
    // bytes but a width of 3.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

void Table::add(Row row)
{
    _rows.push_back(std::move(row));
}

std::string Table::text() const
{
    std::array<std::size_t, columns> widths {};
    for (std::size_t i = 0; i < headings.size(); ++i)
        widths[i] = width(headings[i]);
    for (const auto& row : _rows) {
        auto texts = cells(row);
        for (std::size_t i = 0; i < texts.size(); ++i)
            widths[i] = std::max(widths[i], width(texts[i]));
    }
    std::string out;
    auto line = [&](const std::array<std::string, columns>& texts) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            out += texts[i];
            // The last column needs no padding. The subtraction cannot wrap, because the widths
            // are maxima over the headings and every row.
            if (i + 1 < texts.size())
                out += std::string(widths[i] - width(texts[i]) + 2, ' ');
        }
        out += "\n";
    };
    std::array<std::string, columns> titles;
    std::copy(headings.begin(), headings.end(), titles.begin());
    line(titles);
    for (const auto& row : _rows)
        line(cells(row));
    for (const auto& row : _rows)
        if (!row.note.empty())
            out += "  " + row.name + ": " + row.note + "\n";
    return out;
}

std::string Table::markdown() const
{
    std::string out = "|";
    for (const char* heading : headings)
        out += std::string(" ") + heading + " |";
    out += "\n|";
    for (std::size_t i = 0; i < columns; ++i)
        out += "---|";
    out += "\n";
    std::string notes;
    for (const auto& row : _rows) {
        auto texts = cells(row);
        out += "|";
        for (const auto& text : texts) {
            out += ' ';
            // A bar inside a cell would end it.
            for (char c : text)
                out += c == '|' ? std::string("\\|") : std::string(1, c);
            out += " |";
        }
        out += "\n";
        if (!row.note.empty())
            notes += "- " + row.name + ": " + row.note + "\n";
    }
    // The blank line ends the Markdown table; without it the first note would be read as another
    // row.
    if (!notes.empty())
        out += "\n" + notes;
    return out;
}

std::string milliseconds(double seconds)
{
    // Below 10 ms a second decimal is kept: 0.00512 gives "5.12 ms", 0.25 gives "250.0 ms".
    return fixed(seconds * 1000, seconds < 0.01 ? 2 : 1) + " ms";
}

std::string kibibytes(long kib)
{
    // 10239 gives "10239 KiB", 10240 gives "10.0 MiB".
    return kib >= 10240 ? fixed(static_cast<double>(kib) / 1024, 1) + " MiB" : std::to_string(kib) + " KiB";
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace bench
