// Names of files, worked out the same way on every host from the host's
// separators: a path's folder, the files an edit keeps beside the file it
// edits, and the search for files installed beside the tool.
#include "os.h"

namespace marlit::tool::os {

namespace {

#ifdef _WIN32
// C:name.reg is name.reg in the current folder of drive C:.
constexpr std::string_view kSeparators = "\\/";
constexpr std::string_view kFolderEnds = "\\/:";
constexpr std::string_view kHere = "";
#else
constexpr std::string_view kSeparators = "/";
constexpr std::string_view kFolderEnds = "/";
constexpr std::string_view kHere = "./";
#endif

// ".NAME" + suffix in the folder of `path`.
std::string beside(const std::string &path, std::string_view suffix) {
    const size_t end = path.find_last_of(kFolderEnds);
    if (end == std::string::npos) return std::string(kHere) + "." + path + std::string(suffix);
    return path.substr(0, end + 1) + "." + path.substr(end + 1) + std::string(suffix);
}

}  // namespace

std::string folder(const std::string &path) {
    const size_t end = path.find_last_of(kSeparators);
    return end == std::string::npos ? "." : path.substr(0, end + 1);
}

std::string lock_file_of(const std::string &path) { return beside(path, ".marlit-lock"); }

std::string temporary_file_of(const std::string &path) { return beside(path, ".marlit-edit"); }

std::string beside_tool(std::string_view relative) {
    const std::string self = tool_file();
    return self.empty() ? std::string() : folder(self) + std::string(relative);
}

Result<std::string> first_existing(std::initializer_list<std::string> paths) {
    for (const std::string &path : paths) {
        if (!path.empty() && exists(path)) return real_path(path);
    }
    return Error{kMissing, "no such file"};
}

}  // namespace marlit::tool::os
