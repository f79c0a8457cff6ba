// Little-endian fields, as the PE image, its resources and the payload
// store them: read from bytes, written in place, or appended to a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline uint64_t load_le(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

inline uint32_t load_le16(const unsigned char* p) { return (uint32_t)load_le(p, 2); }
inline uint32_t load_le32(const unsigned char* p) { return (uint32_t)load_le(p, 4); }
inline uint64_t load_le64(const unsigned char* p) { return load_le(p, 8); }
inline uint32_t load_le16(const std::vector<unsigned char>& d, size_t at) { return load_le16(&d[at]); }
inline uint32_t load_le32(const std::vector<unsigned char>& d, size_t at) { return load_le32(&d[at]); }

inline void store_le(unsigned char* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

inline void store_le32(unsigned char* p, uint32_t v) { store_le(p, v, 4); }
inline void store_le16(std::vector<unsigned char>& d, size_t at, uint32_t v) { store_le(&d[at], v, 2); }
inline void store_le32(std::vector<unsigned char>& d, size_t at, uint32_t v) { store_le(&d[at], v, 4); }

// out: a vector of bytes or a std::string.
template <class Bytes>
inline void append_le(Bytes& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back((typename Bytes::value_type)(v >> (8 * i)));
}

template <class Bytes>
inline void append_le16(Bytes& out, uint32_t v) { append_le(out, v, 2); }
template <class Bytes>
inline void append_le32(Bytes& out, uint32_t v) { append_le(out, v, 4); }
template <class Bytes>
inline void append_le64(Bytes& out, uint64_t v) { append_le(out, v, 8); }
