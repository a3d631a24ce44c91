#include "state/ZipArchive.h"

#include "engine/PageMemory.h"

#include <zip.h>

#include <algorithm>

namespace vorl
{
namespace
{
constexpr std::uint32_t deflateLevel = 9;
constexpr std::uint64_t readChunkBytes = 1 << 20;
constexpr double progressPrecision = 0.001;
} // namespace

ZipWriter::~ZipWriter()
{
    if (archive != nullptr)
        zip_discard(archive);
}

bool ZipWriter::open(const std::string& targetPath)
{
    if (archive != nullptr)
        return false;
    int error = 0;
    // ZIP_TRUNCATE: the new archive starts empty even when the target exists; the target is only replaced by
    // zip_close.
    archive = zip_open(targetPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    return archive != nullptr;
}

bool ZipWriter::addFile(const std::string& entryName, const std::string& sourcePath)
{
    if (archive == nullptr)
        return false;
    zip_error_t error;
    zip_error_init(&error);
    // Length -1: the whole file, its size taken at close, so entries past 4 GiB get zip64 sizes.
    zip_source_t* source = zip_source_file_create(sourcePath.c_str(), 0, -1, &error);
    zip_error_fini(&error);
    if (source == nullptr)
        return false;
    const zip_int64_t index = zip_file_add(archive, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0)
    {
        zip_source_free(source);
        return false;
    }
    return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                    deflateLevel) == 0;
}

bool ZipWriter::close(const std::function<void(double)>& progress, const std::function<bool()>& stop)
{
    if (archive == nullptr)
        return false;
    // The callbacks see the caller's functions only during zip_close.
    if (progress)
        zip_register_progress_callback_with_state(
            archive, progressPrecision,
            [](zip_t*, double done, void* state)
            { (*static_cast<const std::function<void(double)>*>(state))(done); },
            nullptr, const_cast<std::function<void(double)>*>(&progress));
    if (stop)
        zip_register_cancel_callback_with_state(
            archive,
            [](zip_t*, void* state) { return (*static_cast<const std::function<bool()>*>(state))() ? 1 : 0; },
            nullptr, const_cast<std::function<bool()>*>(&stop));
    if (zip_close(archive) != 0)
    {
        // libzip removed its temporary file; the archive stays open until discarded.
        zip_discard(archive);
        archive = nullptr;
        return false;
    }
    archive = nullptr;
    return true;
}

ZipReader::~ZipReader()
{
    if (archive != nullptr)
        zip_discard(archive);
}

bool ZipReader::open(const std::string& path)
{
    if (archive != nullptr)
        return false;
    int error = 0;
    archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    return archive != nullptr;
}

std::int64_t ZipReader::entryCount() const
{
    return archive != nullptr ? zip_get_num_entries(archive, 0) : 0;
}

std::int64_t ZipReader::entrySize(const std::string& entryName) const
{
    if (archive == nullptr)
        return -1;
    const zip_int64_t index = zip_name_locate(archive, entryName.c_str(), 0);
    if (index < 0)
        return -1;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > static_cast<zip_uint64_t>(INT64_MAX))
        return -1;
    return static_cast<std::int64_t>(stat.size);
}

ZipEntryRead ZipReader::read(const std::string& entryName, std::uint64_t maxBytes,
                             std::vector<char>&& memory) const
{
    ZipEntryRead result;
    result.bytes = std::move(memory);
    result.bytes.clear();
    if (archive == nullptr)
        return result;
    // Flags 0: the exact, case-sensitive name.
    const zip_int64_t index = zip_name_locate(archive, entryName.c_str(), 0);
    if (index < 0)
        return result;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0)
    {
        result.status = ZipEntryRead::Status::corrupt;
        return result;
    }
    if (stat.size == 0)
        return result;
    if (stat.size > maxBytes)
    {
        result.status = ZipEntryRead::Status::overBudget;
        return result;
    }

    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr)
    {
        result.status = ZipEntryRead::Status::corrupt;
        return result;
    }
    // New memory for a large entry gets its pages a piece at a time, not faulted in as fast as it inflates:
    // audio may be running.
    const auto size = static_cast<std::size_t>(stat.size);
    bool sized = true;
    if (result.bytes.capacity() >= size)
        result.bytes.resize(size);
    else
        sized = makeZeroed(result.bytes, size);
    if (!sized)
    {
        zip_fclose(file);
        result.status = ZipEntryRead::Status::overBudget;
        return result;
    }

    // libzip checks the CRC when the entry's data ends; one byte beyond the declared size must be refused
    // too.
    std::uint64_t done = 0;
    bool failed = false;
    while (done < stat.size)
    {
        const auto want = std::min<std::uint64_t>(readChunkBytes, stat.size - done);
        const zip_int64_t got = zip_fread(file, result.bytes.data() + done, want);
        if (got <= 0)
        {
            failed = true;
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    if (!failed)
    {
        char extra = 0;
        // Reaching the end lets libzip compare the CRC; more data than declared, or a bad CRC, fails.
        if (zip_fread(file, &extra, 1) != 0)
            failed = true;
    }
    if (zip_fclose(file) != 0)
        failed = true;
    if (failed)
    {
        result.bytes = {};
        result.status = ZipEntryRead::Status::corrupt;
        return result;
    }
    result.status = ZipEntryRead::Status::ok;
    return result;
}
} // namespace vorl
