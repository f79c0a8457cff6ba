// Names against each other by digest; see name_digests.h.
#include "name_digests.h"

#include "name_rules.h"
#include "messages.h"
#include "platform.h"

namespace {

uint64_t mix(uint64_t h)
{
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// Per unit a multiply (cheap over 1023-unit names); every key is mixed
// once more before use, so that keys spread whatever the names share.
uint64_t step(uint64_t h, char16_t unit)
{
    return (h ^ unit) * 0x100000001B3ull;
}

uint64_t text_digest(uint64_t h, const std::u16string& text)
{
    for (char16_t u : text)
        h = step(h, u);
    return step(h, 0xFFFF);  // no unit of a name: ends the text
}

// What a digest stands for: the same text under two kinds never meets.
enum kind : uint64_t { file_kind = 1, directory_kind, spelling_kind, long_form_kind, short_form_kind };

uint64_t keyed(uint64_t h, kind k)
{
    uint64_t key = mix(h ^ (k * 0xD6E8FEB86659FD93ull));
    return key == 0 ? 1 : key;
}

std::string quoted(const std::u16string& text)
{
    return "'" + shown_text(text) + "'";
}

}  // namespace

bool name_digests::contains(uint64_t key) const
{
    if (slots_.empty())
        return false;
    for (size_t i = key & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == key)
            return true;
        if (slots_[i] == 0)
            return false;
    }
}

void name_digests::insert(uint64_t key)
{
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<uint64_t> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
        count_ = 0;
        for (uint64_t k : old)
            if (k != 0)
                insert(k);
    }
    size_t i = key & (slots_.size() - 1);
    while (slots_[i] != 0) {
        if (slots_[i] == key)
            return;
        i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = key;
    ++count_;
}

std::string name_digests::add(const std::u16string& name)
{
    std::u16string folded = fold_case(name);
    // Running digests of the folded and of the spelt name up to each '\'.
    uint64_t folded_run = seed_, spelt_run = seed_ ^ 0x5851F42D4C957F2Dull;
    uint64_t parent = keyed(seed_, directory_kind);  // the root's digest
    size_t start = 0;
    std::vector<uint64_t> pending;  // recorded once the whole name passed
    for (size_t i = 0; i <= name.size(); ++i) {
        bool last = i == name.size();
        if (!last && name[i] != u'\\') {
            folded_run = step(folded_run, folded[i]);
            spelt_run = step(spelt_run, name[i]);
            continue;
        }
        uint64_t path = step(folded_run, 0xFFFF), spelt = keyed(step(spelt_run, 0xFFFF), spelling_kind);
        uint64_t as_file = keyed(path, file_kind), as_directory = keyed(path, directory_kind);
        std::u16string shown = name.substr(0, i);
        bool seen_before = false;
        if (last) {
            if (contains(as_file))
                return "entry " + quoted(name) + " comes twice (letter case aside)";
            if (contains(as_directory))
                return "entry " + quoted(name) + " is a file where an earlier entry has a directory";
            pending.push_back(as_file);
        } else {
            if (contains(as_file))
                return "entry " + quoted(name) + " has a directory " + quoted(shown) +
                       " where an earlier entry is a file";
            seen_before = contains(as_directory);
            if (seen_before && !contains(spelt))
                return "entry " + quoted(name) + " spells the directory " + quoted(shown) +
                       " otherwise than an earlier entry (letter case)";
            pending.push_back(as_directory);
            pending.push_back(spelt);
        }
        if (!seen_before) {
            // The component meets the other names of its directory.
            std::u16string component = name.substr(start, i - start), prefix, extension;
            uint64_t here = parent ^ 0xA0761D6478BD642Full;
            if (is_generated_form(component, prefix, extension)) {
                uint64_t form = text_digest(text_digest(here, prefix), extension);
                if (contains(keyed(form, long_form_kind)))
                    return "entry " + quoted(name) + ": " + quoted(component) +
                           " has the form of the short 8.3 name that Windows may give an earlier name in the same "
                           "directory; one could be opened for the other";
                pending.push_back(keyed(form, short_form_kind));
            } else if (!is_plain_short_name(component)) {
                prefix = generated_prefix_of(component, extension);
                uint64_t form = text_digest(text_digest(here, prefix), extension);
                if (contains(keyed(form, short_form_kind)))
                    return "entry " + quoted(name) + ": an earlier name in the same directory has the form of the "
                           "short 8.3 name that Windows may give " + quoted(component) +
                           "; one could be opened for the other";
                pending.push_back(keyed(form, long_form_kind));
            }
        }
        parent = as_directory;
        folded_run = step(folded_run, u'\\');
        spelt_run = step(spelt_run, u'\\');
        start = i + 1;
    }
    for (uint64_t key : pending)
        insert(key);
    return std::string();
}
