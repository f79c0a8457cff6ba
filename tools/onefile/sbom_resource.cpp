// The bill of materials resource; see sbom_resource.h.
#include "sbom_resource.h"

#include "little_endian.h"

#include <zstd.h>

#include <cstring>

namespace {

const unsigned char magic[4] = {'O', 'F', 'B', 'M'};
const size_t header_size = 24;
// A document of thousands of files is a few MB and mostly digests, which
// no level compresses much: a fast level keeps the end of a pack short.
const int sbom_level = 3;

// What a reader allocates for the declared size before it decodes: up to
// 64 MiB whatever the frame, more only for a frame of at least a 1024th of
// it, so that a frame of a few bytes cannot make it take a gigabyte.
// onefile's documents compress a few times, far from either bound.
const uint64_t believed_size = 64ull << 20, believed_ratio = 1024;

bool size_is_believed(uint64_t declared, size_t frame_size)
{
    return declared <= sbom_document_limit && (declared <= believed_size || declared / believed_ratio <= frame_size);
}

}  // namespace

bool encode_sbom_resource(const std::string& document, std::vector<unsigned char>& resource, std::string& problem)
{
    if (document.size() > sbom_document_limit) {
        problem = "the bill of materials is larger than " + std::to_string(sbom_document_limit) + " bytes";
        return false;
    }
    resource.assign(magic, magic + 4);
    append_le32(resource, sbom_layout_version);
    append_le32(resource, sbom_format_cyclonedx_json);
    append_le32(resource, 0);
    append_le64(resource, document.size());
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    size_t r = cctx ? ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, sbom_level) : 0;
    if (cctx && !ZSTD_isError(r))
        r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    if (cctx && !ZSTD_isError(r)) {
        resource.resize(header_size + ZSTD_compressBound(document.size()));
        r = ZSTD_compress2(cctx, resource.data() + header_size, resource.size() - header_size, document.data(),
                           document.size());
    }
    ZSTD_freeCCtx(cctx);
    if (!cctx || ZSTD_isError(r)) {
        problem = std::string("cannot compress the bill of materials: ") +
                  (cctx ? ZSTD_getErrorName(r) : "out of memory");
        return false;
    }
    if (!size_is_believed(document.size(), r)) {
        problem = "the bill of materials compresses more than " + std::to_string(believed_ratio) +
                  " times, which no reader takes";
        return false;
    }
    resource.resize(header_size + r);
    return true;
}

bool check_sbom_resource(const unsigned char* data, size_t size, std::string& problem)
{
    problem = "damaged bill of materials (resource 30)";
    if (size < header_size || memcmp(data, magic, 4) != 0)
        return false;
    if (load_le32(data + 4) != sbom_layout_version || load_le32(data + 8) != sbom_format_cyclonedx_json ||
        load_le32(data + 12) != 0) {
        problem = "bill of materials (resource 30) of a layout or format this onefile does not read";
        return false;
    }
    uint64_t declared = load_le64(data + 16);
    const unsigned char* frame = data + header_size;
    size_t frame_size = size - header_size;
    if (!size_is_believed(declared, frame_size) || ZSTD_findFrameCompressedSize(frame, frame_size) != frame_size ||
        ZSTD_getFrameContentSize(frame, frame_size) != declared)
        return false;
    problem.clear();
    return true;
}

bool decode_sbom_resource(const unsigned char* data, size_t size, std::string& document, std::string& problem)
{
    if (!check_sbom_resource(data, size, problem))
        return false;
    problem = "damaged bill of materials (resource 30)";
    uint64_t declared = load_le64(data + 16);
    const unsigned char* frame = data + header_size;
    size_t frame_size = size - header_size;
    document.resize((size_t)declared);
    size_t got = ZSTD_decompress(&document[0], document.size(), frame, frame_size);
    if (ZSTD_isError(got) || got != declared)
        return false;
    problem.clear();
    return true;
}
