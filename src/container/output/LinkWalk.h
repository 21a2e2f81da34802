#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// A descriptor closed with its holder, also when a constructor throws.
struct HeldDescriptor {
    int fd = -1;
    HeldDescriptor() = default;
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    ~HeldDescriptor();
    // Closes the descriptor held and holds opened instead.
    void reset(int opened);
};

// The way from an output's name to the folder it leads to, taken one component
// at a time, none of them followed by the kernel: a symbolic link met on the way
// is followed only as the kernel follows links in shared folders (trustedIn),
// whatever the kernel's own setting for links is, and the links of one output's
// name are counted together, as the kernel counts them.
class LinkWalk {
public:
    // Opens the folder at path, relative to base, as a path only. Each component is
    // opened with O_NOFOLLOW, so a link put in its place at any moment is met as
    // a link and checked, never followed unchecked. ".." is the parent of the
    // folder reached so far, as the kernel takes it. Returns 0, or the system's error.
    int toFolder(int base, const std::string& path, HeldDescriptor& folder);
    // The target of the symbolic link name in folder, whose status is link, where
    // it may be followed as the next link of the output's name: 0, or the system's
    // error (ELOOP past the kernel's count, EACCES where trustedIn refuses).
    int linkTarget(int folder, const std::string& name, const struct stat& link, std::string& target);

    // The kernel's rule for what stands in shared folders (fs.protected_symlinks,
    // fs.protected_regular, fs.protected_fifos), applied whatever those settings
    // are, for root as well: in a sticky folder that others may write, an entry is
    // trusted only when it belongs to the process's user or to the folder's owner.
    // Without it, anyone could plant a link in /tmp that makes a run replace a file
    // of the user it runs as, a file that a replacement would hand over to them,
    // or a FIFO that receives the output.
    static bool trustedIn(int folder, uid_t owner);

private:
    int links = 0;  // the links followed so far
};
