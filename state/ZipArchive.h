#pragma once

// The zip layer of session archives, over libzip. Writing streams each entry from a file on disk (deflate,
// level 9), switches to zip64 where sizes pass 4 GiB, and builds the archive in a temporary file beside the
// target that replaces it only when complete. Reading checks the archive's consistency, finds entries by
// their exact name only (a name is never turned into a path) and checks every entry's size and CRC.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct zip;

namespace vorl
{
class ZipWriter
{
  public:
    ZipWriter() = default;
    ~ZipWriter(); // discards an archive that was not closed: the target stays as it was
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts a new archive that will replace targetPath when closed.
    bool open(const std::string& targetPath);
    // The file's content under entryName, read from sourcePath only when the archive is closed.
    bool addFile(const std::string& entryName, const std::string& sourcePath);
    // Writes every entry to a temporary file beside the target and renames it over the target; on failure the
    // temporary file is removed and the target keeps its former content. progress hears the share written
    // (0..1); stop answering true ends the write as a failure.
    bool close(const std::function<void(double)>& progress = {}, const std::function<bool()>& stop = {});

  private:
    zip* archive = nullptr;
};

struct ZipEntryRead
{
    enum class Status
    {
        ok,
        missing,    // no entry of that name, or it holds no bytes
        overBudget, // its declared size is more than the caller allows
        corrupt,    // cannot be read, or its size or CRC do not match what the archive declares
    };

    Status status = Status::missing;
    std::vector<char> bytes;
};

class ZipReader
{
  public:
    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // False when the file is no zip archive or its directory is inconsistent.
    bool open(const std::string& path);

    // The declared uncompressed size of the entry of exactly that name, or -1 when there is none.
    std::int64_t entrySize(const std::string& entryName) const;

    // Reads the entry of exactly that name whole; a declared size above maxBytes is refused before anything
    // is read, and reading never goes past the declared size. The bytes go into memory handed in (an earlier
    // read's) where it is large enough: no new memory for each of an archive's entries.
    ZipEntryRead read(const std::string& entryName, std::uint64_t maxBytes,
                      std::vector<char>&& memory = {}) const;

    std::int64_t entryCount() const;

  private:
    zip* archive = nullptr;
};
} // namespace vorl
