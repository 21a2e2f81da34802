#include "container/output/LinkWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Links followed from one name before it counts as a loop, as the kernel counts.
constexpr int kMaxLinks = 40;

}  // namespace

HeldDescriptor::~HeldDescriptor() {
    if (fd >= 0) ::close(fd);
}

void HeldDescriptor::reset(int opened) {
    if (fd >= 0) ::close(fd);
    fd = opened;
}

int LinkWalk::toFolder(int base, const std::string& path, HeldDescriptor& folder) {
    // The kernel refuses such a path whole.
    if (path.size() >= PATH_MAX) return ENAMETOOLONG;
    std::string rest = path;
    folder.reset(::openat(base, !rest.empty() && rest.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    while (folder.fd >= 0) {
        const size_t begin = rest.find_first_not_of('/');
        if (begin == std::string::npos) break;
        const size_t end = rest.find('/', begin);
        const std::string component = rest.substr(begin, end - begin);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        if (component == ".") continue;
        const int opened = ::openat(folder.fd, component.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        if (opened >= 0) {
            folder.reset(opened);
            continue;
        }
        if (errno != ENOTDIR) return errno;
        struct stat status {};
        if (::fstatat(folder.fd, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!S_ISLNK(status.st_mode)) return ENOTDIR;
        std::string target;
        if (const int error = linkTarget(folder.fd, component, status, target)) return error;
        // An absolute target starts again at the root.
        if (target.front() == '/') folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        rest = target + "/" + rest;
    }
    return folder.fd >= 0 ? 0 : errno;
}

int LinkWalk::linkTarget(int folder, const std::string& name, const struct stat& link, std::string& target) {
    if (++links > kMaxLinks) return ELOOP;
    if (!trustedIn(folder, link.st_uid)) return EACCES;
    // Where the rule can refuse a link, the folder is sticky: until it is read,
    // the link that passed can be replaced only by its owner, the folder's owner
    // or root.
    char read[PATH_MAX];
    const ssize_t length = ::readlinkat(folder, name.c_str(), read, sizeof read);
    if (length < 0) return errno;
    if (length == 0 || static_cast<size_t>(length) == sizeof read) return ENAMETOOLONG;
    target.assign(read, static_cast<size_t>(length));
    return 0;
}

bool LinkWalk::trustedIn(int folder, uid_t owner) {
    struct stat shared {};
    if (::fstat(folder, &shared) != 0) return false;
    if ((shared.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return owner == ::geteuid() || owner == shared.st_uid;
}
