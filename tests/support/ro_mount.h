// A real read-only folder: a small tmpfs mounted at a path, filled while it
// is writable, then remounted read-only; unmounted at the end. Needs the
// right to mount (root); Ok() is false where it is missing.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <functional>
#include <string>

namespace qvxtest {

class ReadOnlyFolder {
 public:
  // Mounts at `path` (created), calls `fill(path)`, remounts read-only.
  ReadOnlyFolder(const std::string& path, const std::function<void(const std::string&)>& fill) : path_(path) {
    mkdir(path.c_str(), 0755);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=2m,mode=0777") != 0) return;
    mounted_ = true;
    fill(path);
    ok_ = mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFolder() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool Ok() const { return ok_; }

 private:
  std::string path_;
  bool mounted_ = false;
  bool ok_ = false;
};

}  // namespace qvxtest
