// Linux side of the drive seam: mounts from mountinfo, removability from sysfs.
#include "platform/drives.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/text.h"
#include "platform/files.h"

namespace orvo::platform {
namespace fs = std::filesystem;
namespace {

struct Mount {
  std::string point;
  std::string devnum;  // "major:minor"
  std::string fstype;
  std::string source;
};

// mountinfo escapes blanks and a few other bytes as \ooo.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::vector<Mount> read_mounts(const fs::path& mountinfo) {
  std::vector<Mount> out;
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superopts
    std::istringstream ss(line);
    std::vector<std::string> f;
    for (std::string w; ss >> w;) f.push_back(w);
    std::size_t dash = 0;
    for (std::size_t i = 6; i < f.size(); ++i) {
      if (f[i] == "-") {
        dash = i;
        break;
      }
    }
    if (f.size() < 7 || dash == 0 || dash + 2 >= f.size()) continue;
    out.push_back({unescape(f[4]), f[2], f[dash + 1], unescape(f[dash + 2])});
  }
  return out;
}

const Mount* mount_of(const std::vector<Mount>& mounts, const std::string& path) {
  const Mount* best = nullptr;
  for (const auto& m : mounts) {
    const bool under = path == m.point || m.point == "/" ||
                       (path.rfind(m.point, 0) == 0 && path.size() > m.point.size() &&
                        path[m.point.size()] == '/');
    // Later mounts over the same point hide earlier ones, so ">=" keeps the last.
    if (under && (!best || m.point.size() >= best->point.size())) best = &m;
  }
  return best;
}

bool is_remote_fs(const std::string& t) {
  static const char* kRemote[] = {"nfs",       "nfs4",  "cifs",       "smb3",       "smbfs",
                                  "ncpfs",     "afs",   "9p",         "fuse.sshfs", "ceph",
                                  "glusterfs", "davfs", "fuse.rclone"};
  for (const char* r : kRemote) {
    if (t == r) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> fixed_volume_roots(const DriveRoots& roots) {
  static const char* kLocal[] = {"ext2",    "ext3",     "ext4",     "xfs",    "btrfs",  "f2fs",
                                 "jfs",     "reiserfs", "vfat",     "exfat",  "ntfs",   "ntfs3",
                                 "fuseblk", "zfs",      "bcachefs", "nilfs2", "hfsplus"};
  std::vector<std::string> out;
  for (const auto& m : read_mounts(roots.mountinfo)) {
    bool local = false;
    for (const char* t : kLocal) local = local || m.fstype == t;
    if (!local) continue;
    const auto type = drive_type(m.point == "/" ? "C:" : m.point, roots);
    if (type != kDriveFixed) continue;
    if (std::find(out.begin(), out.end(), m.point) == out.end()) out.push_back(m.point);
  }
  return out;
}

bool set_hidden(const fs::path&, bool) { return true; }

std::optional<std::uint64_t> free_space(const fs::path& path) {
  std::error_code ec;
  const auto si = fs::space(path, ec);
  if (ec) return std::nullopt;
  return si.available;
}

std::string drive_part(const fs::path& path, const DriveRoots& roots) {
  std::error_code ec;
  const auto abs = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return {};
  const auto mounts = read_mounts(roots.mountinfo);
  const Mount* m = mount_of(mounts, abs.string());
  if (!m) return {};
  return m->point == "/" ? "C:" : m->point;
}

std::optional<int> drive_type(const std::string& drive, const DriveRoots& roots) {
  if (drive.empty()) return std::nullopt;
  const std::string point = drive == "C:" ? "/" : drive;
  const auto mounts = read_mounts(roots.mountinfo);
  if (mounts.empty()) return std::nullopt;
  const Mount* m = nullptr;
  for (const auto& x : mounts) {
    if (x.point == point) m = &x;
  }
  if (!m) return kDriveNoRoot;
  if (is_remote_fs(m->fstype)) return kDriveRemote;
  if (m->fstype == "iso9660" || m->fstype == "udf") return kDriveOptical;
  if (m->fstype == "tmpfs" || m->fstype == "ramfs") return kDriveRamDisk;
  // The block device behind the mount; a partition's "removable" flag sits on its parent disk.
  const fs::path dev = roots.sys / "dev/block" / m->devnum;
  for (const auto& candidate : {dev / "removable", dev / ".." / "removable"}) {
    if (auto v = read_first_line(candidate)) return *v == "1" ? kDriveRemovable : kDriveFixed;
  }
  return kDriveFixed;
}

}  // namespace orvo::platform
