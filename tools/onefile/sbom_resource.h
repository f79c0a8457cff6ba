// The bill of materials resource: RT_RCDATA number 30 (sbom_resource_id,
// resources.h), written by onefile pack behind the payload and read only by
// onefile (sbom, verify, info); the launcher never looks at it, so its
// start-up does not change with it.
//
// Layout, little-endian:
//   offset 0   4 bytes  magic "OFBM"
//          4   uint32   layout version: 1
//          8   uint32   document format: 1, CycloneDX 1.5 JSON in UTF-8
//         12   uint32   0
//         16   uint64   the document's size in bytes, at most
//                       sbom_document_limit, and above 64 MiB at most 1024
//                       times the frame's size (what a reader allocates
//                       before it decodes stays bounded by the bytes there)
//         24   one zstd frame (content size declared, content checksum)
//              whose content is the document; nothing after it
// The document is JSON in ASCII (other characters as \u escapes), the exact
// text `onefile sbom FILE` prints; a stored document of another form is
// printed only parsed and written again so.
//
// encode_sbom_resource compresses a document into that layout (false for
// one the layout cannot hold); check_sbom_resource checks every field and
// the frame's header without decoding it (whether a launcher carries one);
// decode_sbom_resource checks the same and gives the document back. False
// with `problem` set. Pure: no file access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

const uint32_t sbom_layout_version = 1, sbom_format_cyclonedx_json = 1;
const uint64_t sbom_document_limit = 1ull << 30;

bool encode_sbom_resource(const std::string& document, std::vector<unsigned char>& resource, std::string& problem);
bool check_sbom_resource(const unsigned char* data, size_t size, std::string& problem);
bool decode_sbom_resource(const unsigned char* data, size_t size, std::string& document, std::string& problem);
