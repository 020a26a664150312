#pragma once

// The benchmark's results: one row per case, printed as aligned text while
// the benchmark runs and written out as Markdown at the end.

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Row {
    std::string name;
    std::string ours;
    std::string peer;
    std::string ratio;
    std::string target;
    std::optional<bool> met; // none: no target, or nothing measured
    std::string note;
    std::string floor = {}; // the floor program's figure; empty: no floor
    std::string floorRatio = {}; // ours over the floor
};

class Table {
public:
    void add(Row row);
    const std::vector<Row>& rows() const { return _rows; }
    std::string text() const;
    std::string markdown() const;

private:
    std::vector<Row> _rows;
};

// Times and sizes as the table shows them.
std::string milliseconds(double seconds);
std::string kibibytes(long kib);
std::string fixed(double value, int decimals);

} // namespace bench
