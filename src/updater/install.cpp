/*
 * Unpacks a gzip-compressed ustar release archive into a fresh folder and keeps the per-user
 * install root around it. unpack_release reads 512-byte headers through TarStream and checks each
 * header's checksum, path and size budget. It writes folders, links and files only through
 * descriptors opened without following links below the destination, and after the end marker it
 * follows every link again through resolves_inside. install_release unpacks into a hidden partial
 * folder, requires bin/selvaro, renames the folder to versions/<version>, then repoints current
 * with a temporary link and a rename. The failed-version list is kept in the same
 * write-then-rename way and bounded in length.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <vector>

#include "platform/gobject_ptr.hpp"

namespace selvaro::shell {

namespace fs = std::filesystem;

namespace {

// The archive's bytes after gzip, read in whole blocks.
class TarStream {
 public:
  // When the file cannot be opened, the reason goes into error_ and stream_ stays null, so every
  // read() returns false.
  explicit TarStream(const fs::path& archive) {
    GObjectPtr<GFile> file = adopt(g_file_new_for_path(archive.c_str()));
    GError* error = nullptr;
    GFileInputStream* raw = g_file_read(file.get(), nullptr, &error);
    if (!raw) {
      error_ = error ? error->message : "cannot open the archive";
      if (error) g_error_free(error);
      return;
    }
    GObjectPtr<GFileInputStream> in = adopt(raw);
    GObjectPtr<GZlibDecompressor> gunzip =
        adopt(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
    // The converter stream undoes gzip as bytes are read, so the archive is never decompressed in
    // full.
    stream_ =
        adopt(g_converter_input_stream_new(G_INPUT_STREAM(in.get()), G_CONVERTER(gunzip.get())));
  }

  const std::string& error() const { return error_; }

  // Fills `buffer` completely; false at the end of the stream or on an error (see error()).
  bool read(void* buffer, std::size_t size) {
    if (!stream_) return false;
    gsize got = 0;
    GError* error = nullptr;
    // g_input_stream_read_all keeps reading until `size` bytes arrive or the stream ends.
    if (!g_input_stream_read_all(stream_.get(), buffer, size, &got, nullptr, &error)) {
      error_ = std::string("the archive is damaged: ") + (error ? error->message : "read error");
      if (error) g_error_free(error);
      return false;
    }
    if (got != size) {
      // Zero bytes is a clean end and leaves error_ empty. A partial block is truncation: asking
      // for 512 bytes and getting 200 gives "cut short".
      if (got != 0) error_ = "the archive is cut short";
      return false;
    }
    return true;
  }

 private:
  GObjectPtr<GInputStream> stream_;
  std::string error_;
};

// Parses a tar number field: optional leading spaces, octal digits, then only spaces or NULs.
// "0000644\0" gives 420; a field without a digit gives nothing.
std::optional<std::uint64_t> octal(const char* field, std::size_t size) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  bool any = false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    n = n * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return any ? std::optional(n) : std::nullopt;
}

std::string field(const char* f, std::size_t size) {
  // Stops at the first NUL, or after `size` bytes when a field fills its whole width with no NUL.
  return std::string(f, strnlen(f, size));
}

// The entry's path as relative components, or nothing when it may not be written.
std::optional<std::vector<std::string>> safe_components(const std::string& name) {
  // Absolute names are refused. The `<=` loop also splits a trailing empty part, so "a//./b/"
  // gives {"a","b"}, "./" gives {}, and any ".." such as "a/../b" is refused.
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = name.find('/', start);
    std::string part =
        name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Whether a link at `where` (components) with `target` stays inside the archive's folder.
bool link_stays_inside(const std::vector<std::string>& where, const std::string& target) {
  // A purely textual check, starting from the link's own folder. For where {"a","l"} and target
  // "../../x", the first ".." empties `at` and the second returns false. `where` must not be
  // empty; the caller skips empty paths first.
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> at(where.begin(), where.end() - 1);
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t end = target.find('/', start);
    const std::string part =
        target.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// Owns one descriptor, moves but never copies it, and closes it on reset or destruction.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Opens (creating when asked) the folders of `parts` below `root`, never following a link.
Fd open_dir(int root, const std::vector<std::string>& parts, std::size_t count, bool create) {
  // Works on a dup of `root`, so replacing `dir` never closes the caller's descriptor.
  Fd dir(dup(root));
  for (std::size_t i = 0; i < count && dir.get() >= 0; ++i) {
    // Errors here are ignored, EEXIST being the usual one; the openat below decides whether the
    // folder is usable.
    if (create) mkdirat(dir.get(), parts[i].c_str(), 0755);
    // With O_NOFOLLOW, a link planted by an earlier entry in place of a folder makes openat fail,
    // so nothing is written through it; the loop then stops with get() < 0.
    dir = Fd(openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return dir;
}

std::string random_suffix() {
  std::array<unsigned char, 6> bytes{};
  // Six random bytes give 12 hex characters; the process id stands in when getrandom returns
  // fewer.
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return std::to_string(getpid());
  }
  std::string s;
  for (unsigned char b : bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

bool valid_version_name(const std::string& v) {
  // Letters, digits and . - _ + only, so a name like "1.2.0-beta+3" passes and no name can hold a
  // "/" or step out of versions/.
  if (v.empty() || v.size() > 64 || v == "." || v == "..") return false;
  for (char c : v) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
          c == '+'))
      return false;
  }
  return true;
}

// Unlike safe_components, this keeps empty and "." parts ("a//b" gives {"a","","b"});
// resolves_inside skips them.
std::vector<std::string> split_path(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('/', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Whether the link at `where` (components below `root`) leads inside `root` when followed the
// way the system follows it: component by component, each link met replaced by its target.
// A chain longer than the system would follow counts as leading out.
bool resolves_inside(const fs::path& root, const std::vector<std::string>& where,
                     const std::string& target) {
  // The limit on links met while following a single path; going over it counts as leading out.
  constexpr int kMaxHops = 40;
  std::vector<std::string> at(where.begin(), where.end() - 1);
  std::deque<std::string> todo;
  for (auto& p : split_path(target)) todo.push_back(std::move(p));
  if (target.empty() || target.front() == '/') return false;
  int hops = 0;
  while (!todo.empty()) {
    // Components are taken from the front. A link met along the way is replaced by its target's
    // components pushed to the front, so they are walked next from the link's folder.
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    fs::path here = root;
    for (const auto& p : at) here /= p;
    struct stat st {};
    // A missing component ends the system's walk there, so nothing after it can lead out.
    if (lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > kMaxHops) return false;
    std::error_code ec;
    const fs::path next = fs::read_symlink(here, ec);
    // An unreadable, empty or absolute target counts as leading out.
    if (ec || next.empty() || next.is_absolute()) return false;
    at.pop_back();
    auto parts = split_path(next.string());
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return true;
}

// The first link under `root` that leads outside it, as a path below `root`.
std::optional<std::string> link_leading_outside(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // is_symlink does not follow the link, and the iterator does not descend into linked folders
    // either.
    if (!it->is_symlink(ec)) continue;
    const fs::path rel = it->path().lexically_relative(root);
    std::vector<std::string> where;
    for (const auto& p : rel) where.push_back(p.string());
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec || !resolves_inside(root, where, target.string())) return rel.string();
  }
  // A failed walk returns "." so the caller refuses the archive rather than passing links it never
  // checked.
  if (ec) return std::string(".");
  return std::nullopt;
}

}  // namespace

Result<> unpack_release(const fs::path& archive, const fs::path& dest, std::uint64_t max_total) {
  // mkdir fails when `dest` exists, which keeps the unpacked folder fresh.
  if (mkdir(dest.c_str(), 0755) != 0)
    return fail("cannot create " + dest.string() + ": " + std::strerror(errno));
  Fd root(open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail("cannot open " + dest.string());
  TarStream tar(archive);
  if (!tar.error().empty()) return fail(tar.error());

  std::array<char, 512> header{};
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  bool ended = false;
  while (tar.read(header.data(), header.size())) {
    // One all-zero block is taken as the end of the archive.
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == 0; })) {
      ended = true;
      break;
    }
    // The header's checksum: its bytes summed with the checksum field read as spaces.
    unsigned sum = 0;
    for (std::size_t i = 0; i < header.size(); ++i) {
      // The eight checksum bytes at offset 148 count as spaces, whatever they hold.
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    }
    const auto stored = octal(header.data() + 148, 8);
    if (!stored || *stored != sum) return fail(std::string("the archive is damaged (bad header)"));
    const auto size = octal(header.data() + 124, 12);
    const auto mode = octal(header.data() + 100, 8);
    if (!size || !mode) return fail(std::string("the archive is damaged (bad header)"));
    // ustar layout: name at 0 (100 bytes), mode at 100, size at 124, type at 156, link target at
    // 157, magic at 257, and a 155-byte prefix at 345 that is joined before the name.
    std::string name = field(header.data(), 100);
    if (std::memcmp(header.data() + 257, "ustar", 5) == 0) {
      const std::string prefix = field(header.data() + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    const char type = header[156];
    auto parts = safe_components(name);
    if (!parts) return fail("the archive holds an unsafe path: " + name);
    // Declared sizes are added before any data is read, so a header announcing more than max_total
    // is refused before anything of it is written.
    total += *size;
    if (total > max_total)
      return fail(std::string("the archive is larger than any release can be"));

    // Only a size-0 folder entry such as "./" may name the root itself.
    if (parts->empty()) {
      if (type != '5' || *size != 0) return fail("the archive holds an unsafe path: " + name);
      continue;
    }
    Fd parent = open_dir(root.get(), *parts, parts->size() - 1, true);
    if (parent.get() < 0) return fail("cannot create the folder of " + name);
    const std::string& leaf = parts->back();
    if (type == '5') {
      // EEXIST is accepted for folders named twice or already made by open_dir; reopening with
      // O_NOFOLLOW then proves it is a real folder and not a link.
      if (mkdirat(parent.get(), leaf.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("cannot create " + name);
      Fd check(openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (check.get() < 0) return fail("cannot create " + name);
    } else if (type == '2') {
      const std::string target = field(header.data() + 157, 100);
      if (!link_stays_inside(*parts, target))
        return fail("the archive holds a link pointing outside: " + name);
      // symlinkat fails when the name already exists, so a link never replaces an earlier entry.
      if (symlinkat(target.c_str(), parent.get(), leaf.c_str()) != 0)
        return fail("cannot create the link " + name);
    } else if (type == '0' || type == '\0') {
      // Any execute bit gives 0755, else 0644, and all other mode bits are dropped: mode 0700
      // becomes 0755.
      const mode_t perms = (*mode & 0111) ? 0755 : 0644;
      // O_EXCL with O_NOFOLLOW makes an existing file or link at this name an error, so a repeated
      // entry never overwrites or writes through one.
      Fd out(openat(parent.get(), leaf.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
      if (out.get() < 0) return fail("cannot write " + name + ": " + std::strerror(errno));
      std::uint64_t left = *size;
      while (left > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (!tar.read(buffer.data(), chunk)) {
          return fail(tar.error().empty() ? std::string("the archive is cut short") : tar.error());
        }
        std::size_t done = 0;
        while (done < chunk) {
          const ssize_t n = write(out.get(), buffer.data() + done, chunk - done);
          // A write of zero or fewer bytes is treated as failure.
          if (n <= 0) return fail("cannot write " + name + ": " + std::strerror(errno));
          done += static_cast<std::size_t>(n);
        }
        left -= chunk;
      }
      // Each file is flushed to disk before install_release renames the folder into place.
      if (fsync(out.get()) != 0) return fail("cannot write " + name);
      // File data is padded to 512-byte blocks: a size of 1000 leaves 488 in its last block, so 24
      // bytes are skipped; a size of 1024 skips none.
      const std::size_t pad = static_cast<std::size_t>((512 - *size % 512) % 512);
      if (pad && !tar.read(buffer.data(), pad))
        return fail(std::string("the archive is cut short"));
      continue;
    } else {
      // Hard links, devices, FIFOs and every other type are refused.
      return fail("the archive holds an entry of a kind a release never has: " + name);
    }
    // Folders and links must carry no data; any would be read as the next header.
    if (*size != 0) return fail("the archive is damaged: " + name);
  }
  // The stream ended without the all-zero block.
  if (!ended)
    return fail(tar.error().empty() ? std::string("the archive is cut short") : tar.error());
  // Each link was checked alone as it came; together they can still lead out ("d/l" -> ".."
  // then "s" -> "d/l/.."), in whichever order they came. Now that nothing more arrives, every
  // link is followed through the links it meets, as the system will follow it.
  if (auto outside = link_leading_outside(dest)) {
    return fail("the archive holds a link pointing outside: " + *outside);
  }
  return {};
}

fs::path install_root_for(const fs::path& executable) {
  // <root>/versions/<v>/bin/selvaro
  const fs::path bin = executable.parent_path();
  const fs::path version = bin.parent_path();
  const fs::path versions = version.parent_path();
  // /opt/x/versions/1.2/bin/selvaro gives /opt/x; any other layout falls back to GLib's user data
  // folder plus "selvaro".
  if (bin.filename() == "bin" && versions.filename() == "versions") return versions.parent_path();
  return fs::path(g_get_user_data_dir()) / "selvaro";
}

namespace {

Result<> point_current(const fs::path& root, const std::string& target) {
  const fs::path link = root / "current";
  // The random name keeps two switches made at once from using the same temporary link.
  const fs::path temp = root / (".current-" + random_suffix());
  if (symlink(target.c_str(), temp.c_str()) != 0)
    return fail("cannot create the link " + temp.string());
  // rename() replaces `current` in one step: a start at any moment finds the old or the new one.
  if (rename(temp.c_str(), link.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    // The temporary link is removed so a failed switch leaves nothing behind.
    unlink(temp.c_str());
    return fail("cannot switch to the new version: " + why);
  }
  return {};
}

}  // namespace

Result<> switch_current(const fs::path& root, const std::string& version) {
  return point_current(root, "versions/" + version);
}

std::optional<fs::path> current_target(const fs::path& root) {
  std::error_code ec;
  fs::path target = fs::read_symlink(root / "current", ec);
  // A missing `current`, or one that is not a link, reads as nothing.
  if (ec) return std::nullopt;
  return target;
}

Result<> restore_current(const fs::path& root, const std::optional<fs::path>& previous) {
  if (previous) return point_current(root, previous->string());
  std::error_code ec;
  // With no previous target there was no link before, so it is removed; fs::remove reports no
  // error when it is already gone.
  fs::remove(root / "current", ec);
  if (ec) return fail("cannot remove " + (root / "current").string() + ": " + ec.message());
  return {};
}

Result<fs::path> install_release(const fs::path& root, const std::string& version,
                                 const fs::path& archive) {
  // Checked first, because the name becomes a path component below versions/.
  if (!valid_version_name(version)) return fail("the release names an unusable version");
  std::error_code ec;
  fs::create_directories(root / "versions", ec);
  fs::create_directories(root / "data", ec);
  if (ec) return fail("cannot create " + (root / "versions").string() + ": " + ec.message());
  // A dot-prefixed name such as ".1.2.partial-<12 hex>" keeps the unfinished folder apart from
  // finished versions.
  const fs::path partial = root / "versions" / ("." + version + ".partial-" + random_suffix());
  const fs::path folder = root / "versions" / version;
  auto discard = [&] { fs::remove_all(partial, ec); };
  if (auto unpacked = unpack_release(archive, partial); !unpacked) {
    discard();
    return fail(unpacked.error());
  }
  struct stat st {};
  // lstat is used so that a link named selvaro does not count as the application.
  if (lstat((partial / "bin" / "selvaro").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    discard();
    return fail("the archive holds no application");
  }
  // The song service keeps its data beside the version it runs from: every version shares one.
  if (lstat((partial / "data").c_str(), &st) != 0)
    symlink("../../data", (partial / "data").c_str());
  // A folder of the same version left by an earlier install is not the one running (the
  // running version is never offered again), so it may go.
  if (fs::exists(folder, ec)) fs::remove_all(folder, ec);
  // Both folders lie in versions/, so the rename moves the finished folder into place in one step.
  if (rename(partial.c_str(), folder.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    discard();
    return fail("cannot put the new version in place: " + why);
  }
  // current switches only after the folder is in place, so a start never finds it pointing at a
  // half-written version.
  if (auto switched = switch_current(root, version); !switched) return fail(switched.error());
  return folder;
}

namespace {

constexpr const char* kFailedFile = "failed-versions";
// Only the 16 most recent failed versions are kept.
constexpr std::size_t kFailedKept = 16;

}  // namespace

std::vector<std::string> failed_versions(const fs::path& root) {
  std::vector<std::string> out;
  // A missing file gives an empty list, because getline fails at once.
  std::ifstream in(root / kFailedFile);
  std::string line;
  // Bounded: the file is ours, but a damaged one must not make every check slow.
  while (out.size() < kFailedKept * 4 && std::getline(in, line)) {
    // Lines that are not usable version names are skipped.
    if (valid_version_name(line)) out.push_back(line);
  }
  return out;
}

Result<> remember_failed_version(const fs::path& root, const std::string& version) {
  if (!valid_version_name(version)) return fail("the release names an unusable version");
  auto versions = failed_versions(root);
  // An earlier entry for the same version is removed, so it moves to the end instead of appearing
  // twice.
  versions.erase(std::remove(versions.begin(), versions.end(), version), versions.end());
  versions.push_back(version);
  // The oldest names are cut first: 17 entries become the last 16.
  if (versions.size() > kFailedKept) versions.erase(versions.begin(), versions.end() - kFailedKept);
  std::error_code ec;
  fs::create_directories(root, ec);
  const fs::path temp = root / (std::string(".") + kFailedFile + "-" + random_suffix());
  {
    std::ofstream out(temp);
    for (const auto& v : versions) out << v << "\n";
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      return fail("cannot write " + temp.string());
    }
  }
  // rename replaces the list in one step, so a reader sees the old or the new file, never a
  // half-written one.
  if (rename(temp.c_str(), (root / kFailedFile).c_str()) != 0) {
    fs::remove(temp, ec);
    return fail("cannot write " + (root / kFailedFile).string());
  }
  return {};
}

}  // namespace selvaro::shell
