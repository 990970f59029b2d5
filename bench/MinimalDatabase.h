#pragma once
// The floor the inventory's load and save are measured against: a plain
// reader and writer of the same database file into and out of its records,
// with no checks, no text conversion and no model behind them.
#include <string>
#include <vector>

namespace vesk::bench {

struct MinimalRecord {
    std::string parent, key, text, mac, ip, version, comment;
};

struct MinimalDatabase {
    std::string header;
    std::vector<MinimalRecord> records; // in the order of the file

    // False when the file cannot be read.
    bool read(const std::string &path);
    // Writes the records back, a temporary file beside path synced and
    // renamed over it; false on any failure.
    bool write(const std::string &path) const;
};
}
