// Listing of the application directory; see tree_walk.h.
#include "tree_walk.h"

#include "exclude_patterns.h"
#include "messages.h"
#include "name_rules.h"

#include <algorithm>

namespace {

struct named_item {
    std::u16string name;
    dir_item item;
};

native_path child_of(const native_path& directory, const native_path& name)
{
    return directory + native_separator + name;
}

struct walk {
    const tree_options& options;
    native_path top;  // APP_DIR as the system finally opens it
    std::vector<app_file>& files;
};

bool walk_directory(walk& w, const std::u16string& relative, const native_path& directory)
{
    std::vector<dir_item> listed;
    std::string error;
    if (!list_directory(directory, listed, error)) {
        report_error(directory, "cannot list directory: " + error);
        return false;
    }
    std::vector<named_item> items;
    for (const dir_item& d : listed) {
        std::u16string name;
        if (!utf16_from_native(d.name, name)) {
            report_error(child_of(directory, d.name), "name is not valid text (UTF-8); Windows cannot hold it");
            return false;
        }
        bool folder = d.kind == item_kind::directory || d.kind == item_kind::link_to_directory;
        if (!excluded(w.options.exclude, relative.empty() ? name : relative + u"\\" + name, folder))
            items.push_back({name, d});
    }
    std::sort(items.begin(), items.end(),
              [](const named_item& a, const named_item& b) { return a.name < b.name; });

    std::vector<std::u16string> names;
    for (const named_item& i : items)
        names.push_back(i.name);
    size_t first = 0, other = 0;
    std::string clash = directory_clash(names, first, other);
    if (!clash.empty()) {
        report_error(child_of(directory, items[first].item.name), clash);
        return false;
    }

    for (const named_item& i : items) {
        std::u16string name = relative.empty() ? i.name : relative + u"\\" + i.name;
        native_path shown = child_of(directory, i.item.name);
        std::string problem = component_problem(i.name);
        if (problem.empty() && i.item.kind != item_kind::directory)
            problem = entry_name_problem(name);
        if (!problem.empty()) {
            report_error(shown, problem);
            return false;
        }
        if (needs_escaping(i.name))
            report_warning(shown, "the name holds control or bidirectional formatting characters, which can make "
                                  "it look like another name; list shows them as \\u{...}");
        switch (i.item.kind) {
        case item_kind::link_to_directory:
            report_error(shown, "is a symbolic link or junction to a directory; not packed (copy the target in)");
            return false;
        case item_kind::other:
            report_error(shown, "is not a regular file (a device, pipe, socket or dangling link)");
            return false;
        case item_kind::directory:
            if (!walk_directory(w, name, shown))
                return false;
            break;
        case item_kind::regular:
            if (i.item.link && !w.options.follow_links) {
                native_path target;
                std::string error;
                if (!final_path(shown, target, error)) {
                    report_error(shown, "is a link that cannot be followed: " + error);
                    return false;
                }
                if (!path_is_within(target, w.top)) {
                    report_error(shown, "is a link to '" + shown_path(target) +
                                            "', outside APP_DIR; copy the file in, or pack what the link leads to "
                                            "with --follow-links");
                    return false;
                }
            }
            w.files.push_back({name, shown, i.item.size});
            break;
        }
    }
    return true;
}

}  // namespace

bool module_entry_name(const native_path& module_arg, std::u16string& name)
{
    if (!utf16_from_native(module_arg, name))
        return false;
    std::replace(name.begin(), name.end(), u'/', u'\\');
    return true;
}

bool list_app_tree(const native_path& app_dir, const native_path& module_arg, const tree_options& options,
                   std::vector<app_file>& files)
{
    std::u16string module;
    if (!module_entry_name(module_arg, module)) {
        report_error(module_arg, "bad module name: not valid text");
        return false;
    }
    std::string problem = entry_name_problem(module);
    if (!problem.empty()) {
        report_error(module_arg, "bad module name: " + problem);
        return false;
    }
    item_kind kind;
    std::string error;
    if (!path_kind(app_dir, kind, error)) {
        report_error(app_dir, "no such application directory (" + error + ")");
        return false;
    }
    if (kind != item_kind::directory) {
        report_error(app_dir, "is not a directory");
        return false;
    }
    bool module_excluded = excluded(options.exclude, module, false);
    for (size_t cut = module.find(u'\\'); cut != std::u16string::npos; cut = module.find(u'\\', cut + 1))
        module_excluded = module_excluded || excluded(options.exclude, module.substr(0, cut), true);
    if (module_excluded) {
        report_error(module_arg, "the module is left out by --exclude; it must be packed");
        return false;
    }
    walk w{options, native_path(), files};
    if (!final_path(app_dir, w.top, error)) {
        report_error(app_dir, "cannot resolve the application directory: " + error);
        return false;
    }
    if (!walk_directory(w, std::u16string(), app_dir))
        return false;

    // Any letter case: each directory holds no two names equal but for
    // case, so at most one entry matches; the payload keeps the spelling
    // found on disk.
    std::u16string wanted = fold_case(module);
    auto found = std::find_if(files.begin(), files.end(),
                              [&](const app_file& f) { return fold_case(f.name) == wanted; });
    if (found == files.end()) {
        report_error(module_arg, "no such module file among the regular files of " + utf8_from_native(app_dir));
        return false;
    }
    std::rotate(files.begin(), found, found + 1);
    return true;
}
