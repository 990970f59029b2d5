#pragma once
// The floor the inventory's load and save are measured against: a plain
// reader and writer of the same database file into and out of its records,
// with no checks, no text conversion and no model behind them.
#include <deque>
#include <string>
#include <unordered_map>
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
    // renamed over it, then the folder synced; false on any failure.
    bool write(const std::string &path) const;
};

// The floor of the inventory's load and reload: the same file read into the
// lookups the inventory keeps (a tree of nodes, a hash of the keys, the
// devices by MAC and by address), every field a plain string, with no checks
// and no text conversion. load() again empties it and reads the file anew,
// into the buffer of the last load, as a reader that reads again would.
struct MinimalNode {
    std::string key, text;
    std::string mac, ip, version, comment; // devices only
    int parent = -1;
    std::vector<int> children; // in the order of the file
    int sameMac = -1, sameAddress = -1; // the next device with the same MAC, address
};

// Node numbers by a text of theirs: open addressing, so no heap block per entry.
class MinimalIndex {
public:
    // Empty, with room for n texts.
    void reset(size_t n);
    // The slot of text: the number of the node it holds, or -1 where it goes.
    int &slot(std::string_view text, const std::vector<MinimalNode> &nodes, std::string MinimalNode::*field);

private:
    std::vector<int> m_slots;
    size_t m_mask = 0;
};

struct MinimalInventory {
    std::vector<MinimalNode> nodes; // in the order of the file
    int root = -1;
    MinimalIndex byKey, byMac, byAddress; // byMac, byAddress: the newest of the devices linked by sameMac, sameAddress

    // False when the file cannot be read or a parent is missing.
    bool load(const std::string &path);

private:
    std::string m_data; // the file's bytes, kept across loads
};
}
