/*
 * Writes and reads the single world file through the registered parts: restore hands each part its
 * saved entry, commit gathers every part's save into a temporary file that replaces the old one by
 * rename, and reset deletes the file. With an empty folder all three return at once.
 */
#include "world_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace academy {

namespace {

// Closes the descriptor on every path out.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership so the caller can close the descriptor itself and check the result.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Retries a write interrupted by a signal; a zero-byte write counts as failure so the loop
        // cannot spin.
        if (n <= 0) fail("could not write the world");
        done += static_cast<std::size_t>(n);
    }
}

void syncFolder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) fail("could not open the state folder");
    // Syncing the directory makes a rename or removal inside it durable, not only the file
    // contents.
    if (::fsync(dir.get()) != 0) fail("could not sync the state folder");
}

}  // namespace

WorldStore::WorldStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

void WorldStore::add(std::string name, Part part) { m_parts.emplace_back(std::move(name), std::move(part)); }

void WorldStore::reset() {
    if (!enabled()) return;
    std::error_code ec;
    std::filesystem::remove(file(), ec);
    // Removing a file that does not exist reports no error, so resetting a world that was never
    // saved succeeds.
    if (ec) throw std::runtime_error("could not remove the saved world: " + ec.message());
    syncFolder(m_folder);
}

void WorldStore::restore() {
    if (!enabled() || !std::filesystem::exists(file())) return;
    std::ifstream in(file(), std::ios::binary);
    if (!in) throw std::runtime_error("could not read the saved world " + file().string());
    Json world;
    try {
        world = Json::parse(in);
    } catch (const Json::exception&) {
        throw std::runtime_error("the saved world is unreadable; start with --reset to begin again from the demo data");
    }
    if (!world.is_object()) throw std::runtime_error("the saved world is unreadable");
    try {
        for (const auto& [name, part] : m_parts) {
            const auto it = world.find(name);
            // A part absent from the file keeps the records it already holds, such as the demo
            // data.
            if (it != world.end()) part.load(*it);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("the saved world does not fit this academy (") + e.what() +
                                 "); start with --reset to begin again from the demo data");
    }
}

void WorldStore::commit() {
    if (!enabled()) return;
    Json world = Json::object();
    for (const auto& [name, part] : m_parts) world[name] = part.save();
    const std::string bytes = world.dump();

    const auto temporary = m_folder / "world.json.tmp";
    {
        // O_TRUNC empties a temporary file left by an earlier failed commit; mode 0600 leaves it
        // to the owner only.
        Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0) fail("could not create the world file");
        writeAll(fd.get(), bytes);
        if (::fsync(fd.get()) != 0) fail("could not sync the world file");
        if (::close(fd.release()) != 0) fail("could not close the world file");
    }
    if (::rename(temporary.c_str(), file().c_str()) != 0) fail("could not replace the world file");
    syncFolder(m_folder);
}

}  // namespace academy
