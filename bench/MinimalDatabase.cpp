#include "MinimalDatabase.h"

#include <cstdio>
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
    bool ok = ::write(fd, out.data(), out.size()) == ssize_t(out.size()) && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}
}
