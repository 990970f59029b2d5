#include "MinimalDatabase.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::bench {

bool MinimalDatabase::read(const std::string &path)
{
    header.clear();
    records.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::string data;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        data.resize(size_t(st.st_size));
        ok = ::read(fd, data.data(), data.size()) == ssize_t(data.size());
    }
    ::close(fd);
    if (!ok)
        return false;

    const std::string_view all(data);
    records.reserve(all.size() / 60);
    size_t start = 0;
    bool first = true;
    while (start < all.size()) {
        size_t end = all.find('\r', start);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view line = all.substr(start, end - start);
        start = end + (all.substr(end, 2) == "\r\n" ? 2 : 1);
        if (first) {
            header = line;
            first = false;
            continue;
        }
        if (line.empty() || line.front() == '#')
            continue;
        std::string *fields[7];
        MinimalRecord &r = records.emplace_back();
        fields[0] = &r.parent, fields[1] = &r.key, fields[2] = &r.text, fields[3] = &r.mac, fields[4] = &r.ip,
        fields[5] = &r.version, fields[6] = &r.comment;
        size_t from = 0;
        for (int f = 0; f < 7 && from <= line.size(); ++f) {
            size_t semi = line.find(';', from);
            if (semi == std::string_view::npos)
                semi = line.size();
            fields[f]->assign(line.substr(from, semi - from));
            from = semi + 1;
        }
    }
    return true;
}

bool MinimalDatabase::write(const std::string &path) const
{
    std::string out;
    size_t size = header.size() + 2;
    for (const MinimalRecord &r : records)
        size += r.parent.size() + r.key.size() + r.text.size() + r.mac.size() + r.ip.size() + r.version.size()
            + r.comment.size() + 8;
    out.reserve(size);
    out += header;
    out += "\r\n";
    for (const MinimalRecord &r : records) {
        out += r.parent;
        out += ';';
        out += r.key;
        out += ';';
        out += r.text;
        out += ';';
        out += r.mac;
        out += ';';
        out += r.ip;
        out += ';';
        out += r.version;
        out += ';';
        out += r.comment;
        out += "\r\n";
    }
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, out.data(), out.size()) == ssize_t(out.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0)
        return false;
    // The rename on disk too, as the inventory's save does.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    ok = ::fsync(dir) == 0;
    ::close(dir);
    return ok;
}

void MinimalIndex::reset(size_t n)
{
    size_t size = 64;
    while (size < 2 * n)
        size *= 2;
    m_slots.assign(size, -1);
    m_mask = size - 1;
}

int &MinimalIndex::slot(std::string_view text, const std::vector<MinimalNode> &nodes, std::string MinimalNode::*field)
{
    size_t at = std::hash<std::string_view>{}(text) & m_mask;
    while (m_slots[at] >= 0 && nodes[size_t(m_slots[at])].*field != text)
        at = (at + 1) & m_mask;
    return m_slots[at];
}

bool MinimalInventory::load(const std::string &path)
{
    nodes.clear();
    root = -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        m_data.resize(size_t(st.st_size)); // keeps its memory when the file is no larger
        ok = ::read(fd, m_data.data(), m_data.size()) == ssize_t(m_data.size());
    }
    ::close(fd);
    if (!ok)
        return false;

    const std::string_view all(m_data);
    const size_t lines = size_t(std::count(all.begin(), all.end(), '\r')) + 1;
    nodes.reserve(lines); // the indexes keep numbers, the texts stay where they are
    byKey.reset(lines);
    byMac.reset(lines);
    byAddress.reset(lines);
    size_t start = 0;
    bool first = true;
    std::string_view fields[7];
    while (start < all.size()) {
        size_t end = all.find('\r', start);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view line = all.substr(start, end - start);
        start = end + (all.substr(end, 2) == "\r\n" ? 2 : 1);
        if (first) {
            first = false; // the header
            continue;
        }
        if (line.empty() || line.front() == '#' || line.front() == ' ')
            continue;
        size_t from = 0;
        for (std::string_view &f : fields) {
            size_t semi = from <= line.size() ? line.find(';', from) : std::string_view::npos;
            if (semi == std::string_view::npos)
                semi = line.size();
            f = from <= line.size() ? line.substr(from, semi - from) : std::string_view();
            from = semi + 1;
        }
        const int number = int(nodes.size());
        MinimalNode &n = nodes.emplace_back();
        n.key = fields[1];
        n.text = fields[2];
        if (!fields[0].empty()) {
            n.parent = byKey.slot(fields[0], nodes, &MinimalNode::key);
            if (n.parent < 0)
                return false;
            nodes[size_t(n.parent)].children.push_back(number);
        } else {
            root = number;
        }
        if (!fields[0].empty() && !n.key.empty() && n.key.front() == 'L') {
            n.mac = fields[3];
            n.ip = fields[4];
            n.version = fields[5];
            n.comment = fields[6];
            int &mac = byMac.slot(n.mac, nodes, &MinimalNode::mac);
            n.sameMac = mac;
            mac = number;
            if (!n.ip.empty()) {
                int &address = byAddress.slot(n.ip, nodes, &MinimalNode::ip);
                n.sameAddress = address;
                address = number;
            }
        }
        byKey.slot(n.key, nodes, &MinimalNode::key) = number;
    }
    return true;
}
}
