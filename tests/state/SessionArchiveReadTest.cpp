// Session archives from outside: built by Python's zipfile (well-formed ones, then hostile ones), read by the
// archive reader.

#include "engine/WrapReach.h"
#include "state/MemoryBudget.h"
#include "state/SessionArchive.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorl::sessiontest
{
namespace
{
using settingstest::runPython;
using settingstest::TemporaryFolder;

// Builds one archive: argv = case name, target path.
constexpr const char* buildArchive = R"(
import json, struct, sys, zipfile
import numpy as np
case, path = sys.argv[1], sys.argv[2]

def float_wav(frames, seed=1):
    return float_wav_of(np.random.default_rng(seed).uniform(-0.5, 0.5, (frames, 2)))

def float_wav_of(samples):
    data = samples.astype('<f4').tobytes()
    return (b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 3, 2, 48000, 48000 * 8, 8, 32) + b'data' + struct.pack('<I', len(data)) + data)

def pcm16_mono(frames):
    data = (np.arange(frames) % 200 * 100 - 10000).astype('<i2').tobytes()
    return (b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, 1, 48000, 96000, 2, 16) + b'data' + struct.pack('<I', len(data)) + data)

def engine(frames, start=0, end=None, rec=(0, None), **extra):
    doc = {'loopEndFrame': frames if end is None else end, 'loopStartFrame': start,
           'recordedEndFrame': frames if rec[1] is None else rec[1], 'recordedStartFrame': rec[0],
           'sampleRateHz': 48000, 'sourceSampleRateHz': 48000}
    doc.update(extra)
    return doc

def loop_files(n, wav, eng, ui=None):
    doc = {'engine': eng}
    if ui is not None:
        doc['ui'] = ui
    return [('loops/%03d.wav' % n, wav), ('loops/%03d.json' % n, json.dumps(doc).encode())]

def manifest(entries, **extra):
    doc = {'schemaVersion': 2, 'createdLocalDate': '2026-01-01', 'loopCount': len(entries),
           'globalStatePath': 'session_global.json', 'selectedLoopIndex': -1, 'loops': entries}
    doc.update(extra)
    return ('manifest.json', json.dumps(doc).encode())

def entry(n, number=None, wav=None, js=None):
    return {'index': n, 'loopNumber': n + 1 if number is None else number,
            'wavPath': wav or 'loops/%03d.wav' % n, 'jsonPath': js or 'loops/%03d.json' % n}

def write(files, method=zipfile.ZIP_DEFLATED, zip64=False):
    with zipfile.ZipFile(path, 'w') as z:
        for name, data in files:
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            with z.open(info, 'w', force_zip64=zip64) as f:
                f.write(data)

def patch_entry(name, crc_xor=0, size=None):
    data = bytearray(open(path, 'rb').read())
    info = zipfile.ZipFile(path).getinfo(name)
    local = info.header_offset
    central = data.find(b'PK\x01\x02')
    while data[central + 46:central + 46 + len(name)] != name.encode():
        central = data.find(b'PK\x01\x02', central + 4)
    for at, crc_at, size_at in ((local, 14, 22), (central, 16, 24)):
        crc = struct.unpack_from('<I', data, at + crc_at)[0] ^ crc_xor
        struct.pack_into('<I', data, at + crc_at, crc)
        if size is not None:
            struct.pack_into('<I', data, at + size_at, size)
    open(path, 'wb').write(bytes(data))

one = loop_files(0, float_wav(3000), engine(3000)) + [manifest([entry(0)])]
if case in ('stored', 'deflated', 'zip64'):
    # An index far beyond any int must still select something sensible.
    files = one[:2] + [manifest([entry(0)], selectedLoopIndex=1e300)]
    write(files, zipfile.ZIP_STORED if case == 'stored' else zipfile.ZIP_DEFLATED, case == 'zip64')
elif case == 'mono16':
    write(loop_files(0, pcm16_mono(2000), engine(2000)) + [manifest([entry(0)])])
elif case == 'uinumber0':
    write(loop_files(0, float_wav(1000), engine(1000), {'loopNumber': 0}) + [manifest([entry(0, 5)])])
elif case == 'twoask2':
    write(loop_files(0, float_wav(1000), engine(1000), {'loopNumber': 2}) +
          loop_files(1, float_wav(1500), engine(1500), {'loopNumber': 2}) + [manifest([entry(0), entry(1)])])
elif case == 'badsource':
    files = []
    for n in range(4):
        files += loop_files(n, float_wav(800 + n), engine(800 + n, **({'sourceSampleRateHz': -1} if n == 3 else {})))
    write(files + [manifest([entry(n) for n in range(4)])])
elif case == 'casename':
    write(loop_files(0, float_wav(1000), engine(1000)) + loop_files(1, float_wav(1000), engine(1000)) +
          [manifest([entry(0), entry(1, wav='Loops/001.wav')])])
elif case == 'nonfinite':
    samples = np.full((1000, 2), 0.25)
    samples[10, 0] = np.nan
    samples[20, 1] = np.inf
    write(loop_files(0, float_wav_of(samples), engine(1000)) + [manifest([entry(0)])])
elif case == 'outside':
    write(loop_files(0, float_wav(8192), engine(8192, start=100, end=50000, rec=(200, 1000))) + [manifest([entry(0)])])
elif case == 'text':
    open(path, 'w').write('this is not a zip archive\n')
elif case == 'nomanifest':
    write(loop_files(0, float_wav(100), engine(100)))
elif case == 'schemastring':
    write(one[:2] + [manifest([entry(0)], schemaVersion='2')])
elif case == 'schemafraction':
    write(one[:2] + [manifest([entry(0)], schemaVersion=2.5)])
elif case == 'schema3':
    write(one[:2] + [manifest([entry(0)], schemaVersion=3)])
elif case == 'loopsobject':
    write(one[:2] + [manifest([], loops={})])
elif case == 'brackets':
    write(one[:2] + [('manifest.json', b'[' * 1000000)])
elif case == 'traversal':
    write([('../vorl_traversal.wav', float_wav(500)), ('/tmp/vorl_absolute.json', json.dumps({'engine': engine(500)}).encode()),
           manifest([entry(0, wav='../vorl_traversal.wav', js='/tmp/vorl_absolute.json')])])
elif case == 'bomb':
    frames = (1536 << 20) // 8
    header = (b'RIFF' + struct.pack('<I', 36 + frames * 8) + b'WAVEfmt ' +
              struct.pack('<IHHIIHH', 16, 3, 2, 48000, 48000 * 8, 8, 32) + b'data' + struct.pack('<I', frames * 8))
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        with z.open('loops/000.wav', 'w', force_zip64=True) as f:
            f.write(header)
            zeros = bytes(16 << 20)
            for _ in range(frames * 8 // len(zeros)):
                f.write(zeros)
        z.writestr('loops/000.json', json.dumps({'engine': engine(frames)}))
        z.writestr(*manifest([entry(0)]))
elif case == 'lyingsize':
    write(one)
    patch_entry('loops/000.wav', size=1000)
elif case == 'flippedcrc':
    write(one)
    patch_entry('loops/000.wav', crc_xor=0x1)
elif case == 'shortwav':
    wav = bytearray(float_wav(100))
    struct.pack_into('<I', wav, 40, 8000000)
    write(loop_files(0, bytes(wav), engine(100)) + [manifest([entry(0)])])
elif case == 'manyentries':
    write(loop_files(0, float_wav(2048), engine(2048)) + [manifest([entry(0, 1, 'loops/000.wav', 'loops/000.json')] * 10000)])
else:
    sys.exit('unknown case ' + case)
)";

// The name serves twice, as the script's case and as the archive's base name, so cases sharing one
// folder don't overwrite each other. A name the script doesn't know makes it exit with a message
// and a nonzero code, which fails the check below together with Python's output. The checks here
// are EXPECT because gtest's ASSERT macros need a function returning void; the file is therefore
// returned even after a failed build.
juce::File buildCase(const TemporaryFolder& temporary, const char* name)
{
    const auto file = temporary.folder.getChildFile(juce::String(name) + ".zip");
    const auto built = runPython(buildArchive, {name, file.getFullPathName()});
    EXPECT_EQ(built.exitCode, 0) << name << ": " << built.output;
    return file;
}
} // namespace

TEST(SessionArchiveRead, ArchivesPythonBuiltLoad)
{
    // One processor serves all the blocks below. A successful read replaces the loops of the one
    // before, which is why the blocks can expect exactly one handle without clearing anything in
    // between.
    TemporaryFolder temporary;
    const auto p = test::makeProcessor();

    // Builds the case, reads it into the shared processor and returns the handles found after a
    // rendered block, so a caller looks at what this read left behind. The result is an out
    // parameter because the blocks also check its errors, count and selection; each block passes a
    // new one so nothing carries over from an earlier read.
    const auto read = [&](const char* name, SessionArchiveLoadResult& result)
    {
        SCOPED_TRACE(name);
        const bool accepted = SessionArchive::read(p->loopList(), buildCase(temporary, name), result);
        EXPECT_TRUE(accepted) << result.errorText;
        // Checked before the render: a read must give the processor back running, not leave it
        // suspended.
        EXPECT_FALSE(p->isSuspended());
        test::renderSilence(*p);
        return p->getVoiceHandles();
    };

    // The same 3000 frames in three containers: uncompressed, deflated, and deflated with forced
    // zip64 headers. The reader must give the same loop for each.
    for (const char* name : {"stored", "deflated", "zip64"})
    {
        SessionArchiveLoadResult result;
        const auto handles = read(name, result);
        ASSERT_EQ(handles.size(), 1u) << name;
        EXPECT_EQ(p->findLoop(handles[0])->left.size(), 3000u);
        // The manifest of these cases asks for loop index 1e300, which fits no integer type. The
        // archive has one loop, so that loop has to be the selection, and the odd index must not
        // be reported as an error.
        EXPECT_TRUE(result.selectedLoop && sameVoiceHandle(*result.selectedLoop, handles[0]));
        EXPECT_TRUE(result.errors.isEmpty()) << result.errors.joinIntoString(" | ");
    }
    {
        SessionArchiveLoadResult result;
        const auto handles = read("mono16", result);
        ASSERT_EQ(handles.size(), 1u);
        const auto& loop = *p->findLoop(handles[0]);
        // A mono file fills both channels with the same samples. Equality alone would also hold
        // for two silent channels, hence the next check: frame 1 of the test wave is 1 * 100 -
        // 10000 = -9900 in 16-bit units, clearly not zero.
        EXPECT_EQ(loop.left, loop.right);
        EXPECT_NE(loop.left[1], 0.0);
    }
    {
        SessionArchiveLoadResult result;
        read("uinumber0", result);
        // The loop's own ui asks for number 0 and its manifest entry for 5. Zero isn't accepted as
        // a loop number, so the manifest's number is used.
        EXPECT_EQ(loopNumbers(*p), std::vector<int>{5});
    }
    {
        SessionArchiveLoadResult result;
        const auto handles = read("twoask2", result);
        // Both entries ask for number 2. The first one read gets it and the second takes the free
        // number 1, so the handles, which come in loop number order, are the reverse of the
        // archive's order. The differing lengths, 1000 and 1500 frames, tell the two apart.
        ASSERT_EQ(loopNumbers(*p), (std::vector<int>{1, 2}));
        EXPECT_EQ(p->findLoop(handles[0])->left.size(), 1500u); // loop 1: the second entry
        EXPECT_EQ(p->findLoop(handles[1])->left.size(), 1000u); // loop 2: the first entry asked first
    }
    {
        SessionArchiveLoadResult result;
        read("badsource", result);
        // Four entries, the last with a source rate of -1. The bad entry costs only itself, and
        // the error names it by its place in the manifest, counted from 0.
        EXPECT_EQ(result.loadedLoopCount, 3);
        EXPECT_EQ(result.errors, juce::StringArray{"loop[3]: invalid sourceSampleRateHz"});
    }
    {
        SessionArchiveLoadResult result;
        read("casename", result);
        // The manifest says Loops/001.wav where the archive holds loops/001.wav. Entry names are
        // matched with their case, so the second loop is missing its audio while the first still
        // loads.
        EXPECT_EQ(result.loadedLoopCount, 1);
        EXPECT_EQ(result.errors, juce::StringArray{"loop[1]: missing wav entry"});
    }
    {
        SessionArchiveLoadResult result;
        const auto handles = read("nonfinite", result);
        ASSERT_EQ(handles.size(), 1u);
        const auto& loop = *p->findLoop(handles[0]);
        EXPECT_EQ(loop.left[10], 0.0) << "a sample that is not finite arrives as silence";
        EXPECT_EQ(loop.right[20], 0.0);
        // Only the bad sample is replaced, not its frame: the other channel keeps its value. 0.25
        // has an exact float32 form, so exact comparison is right here.
        EXPECT_EQ(loop.left[20], 0.25);
        EXPECT_EQ(loop.right[10], 0.25);
    }
    {
        SessionArchiveLoadResult result;
        const auto handles = read("outside", result);
        ASSERT_EQ(handles.size(), 1u) << result.errors.joinIntoString(" | ");
        // The document asks for a window of 100 to 50000, with audio of 8192 frames and a recorded
        // range of 200 to 1000. The reader must pull the window inside the recorded range and
        // still leave it at least one frame long.
        const auto [start, end] = test::windowFrames(*p, handles[0]);
        EXPECT_GE(start, 200);
        EXPECT_LE(end, 1000);
        EXPECT_LT(start, end);
    }
}

// The archive's audio beyond the recorded range and the reach of a wrap's shortest fade past it (what a wrap can
// hear there) never reaches the loop: its buffers are silent there when the hand-over ends, so neither the
// hand-over nor a block has to silence them.
TEST(SessionArchiveRead, LoopIsSilentBeyondWhatItsWrapsReadWhenHandedOver)
{
    TemporaryFolder temporary;
    const auto p = test::makeProcessor();
    SessionArchiveLoadResult result;
    ASSERT_TRUE(SessionArchive::read(p->loopList(), buildCase(temporary, "outside"), result))
        << result.errorText;
    // No block is rendered between the read and the checks below, unlike in the test above. A
    // render here could hide audio that the reader itself should have silenced.
    const auto handles = p->getVoiceHandles();
    ASSERT_EQ(handles.size(), 1u);
    const auto recorded = p->getEngine().getLoopExportPlacement(handles[0]).frames;
    ASSERT_EQ(recorded.recordedStart, 200u);
    ASSERT_EQ(recorded.recordedEnd, 1000u);
    const auto& loop = *p->findLoop(handles[0]);
    ASSERT_EQ(loop.left.size(), 8192u);
    // The expected range comes from the same function that defines a wrap's reach, and the two
    // assertions after it pin its numbers. 40 ms at 48 kHz is 1920 frames, plus 2 is 1922: the
    // start, 200 - 1922, is held at 0, and the end is 1000 + 1922 = 2922, exclusive.
    const auto kept = loadedAudioAround(recorded.recordedStart, recorded.recordedEnd, 8192, 48000.0);
    ASSERT_EQ(kept.start, 0u);
    ASSERT_EQ(kept.end, 1000u + 1922u); // 40 ms at 48 kHz and the spline's two frames
    for (std::uint32_t k = 0; k < loop.left.size(); ++k)
    {
        const bool inside = k >= kept.start && k < kept.end;
        // The source is seeded noise, so an exact zero inside the kept range would mean that audio
        // was cut away which a wrap can still read.
        ASSERT_EQ(loop.left[k] != 0.0 && loop.right[k] != 0.0, inside) << k;
    }
}

namespace
{
// One hostile archive and the outcome expected of it. The name must be one the Python script
// knows.
struct HostileCase
{
    const char* name;
    bool accepted;
    const char* errorText; // for refusals
    // The first entry error expected, for accepted and refused archives alike; null leaves it
    // unchecked.
    const char* firstError;
};

// In a child whose address space is limited and whose memory budget is 256 MB: a session of two loops, then
// the archive. Answers "ok" or what went wrong.
std::string readHostileInChild(const HostileCase& c, const juce::File& archive)
{
    // The limits set in the child hold for a whole process and can't be raised again without
    // privileges, and a crash while reading would take the test program with it. Hence a child per
    // archive. Its memory is separate from the parent's after the fork, so the answer has to come
    // back through this pipe.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipeEnds[0]);
        // Soft and hard limit are both 4 GiB of address space, so a runaway allocation fails in
        // the child instead of draining the machine.
        const rlimit limit{4ull << 30, 4ull << 30};
        ::setrlimit(RLIMIT_AS, &limit);
        // The bomb case unpacks to 1536 MiB of audio, six times this budget.
        setMemoryBudgetBytes(256ull << 20);
        std::string answer = "ok";
        {
            // The inner block ends the processor's life before the answer is sent, because the
            // _exit that follows runs no destructors.
            const auto p = test::makeProcessor();
            p->clearAllLoops();
            // Numbers 3 and 7 leave gaps on purpose: a session rebuilt with numbers counted from 1
            // would not pass for the old one.
            makeLoopWithAudio(*p, 3, 1000, 0, 1000);
            makeLoopWithAudio(*p, 7, 1500, 0, 1500);
            const auto before = p->getVoiceHandles();
            // A copy of the samples, not a reference, so it still holds the old audio if the read
            // changes or removes the loop.
            const auto audioBefore = p->findLoop(before[1])->left;
            SessionArchiveLoadResult result;
            const bool accepted = SessionArchive::read(p->loopList(), archive, result);
            const auto firstError = result.errors.isEmpty() ? juce::String() : result.errors[0];
            // The first mismatch becomes the answer, so the order counts: acceptance is settled
            // before the error text is compared, since accepted cases carry a null text. For a
            // refused archive the old loops must be there with their numbers, the second still
            // under its old handle and with its old audio.
            if (accepted != c.accepted)
                answer = "accepted=" + std::to_string(accepted) + " " + result.errorText.toStdString() + " " +
                         firstError.toStdString();
            else if (!accepted && result.errorText != c.errorText)
                answer = "errorText=" + result.errorText.toStdString();
            else if (c.firstError != nullptr && firstError != c.firstError)
                answer = "firstError=" + firstError.toStdString();
            else if (!accepted &&
                     (loopNumbers(*p) != std::vector<int>{3, 7} || p->findLoop(before[1]) == nullptr ||
                      p->findLoop(before[1])->left != audioBefore))
                answer = "the old loops changed";
            else if (p->isSuspended())
                answer = "left suspended";
            else if (accepted && std::string(c.name) == "manyentries" &&
                     (result.loadedLoopCount != 16 || result.errors.size() != 9984))
                answer = "loaded " + std::to_string(result.loadedLoopCount);
        }
        // _exit rather than exit: the child is a copy of the test program and must not run its
        // exit handlers or flush its buffered output a second time.
        const auto written = ::write(pipeEnds[1], answer.data(), answer.size());
        ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string answer;
    char buffer[256];
    // Reads until the child's end of the pipe is closed. The parent closed its own write end just
    // before; left open, it would keep this loop waiting forever. Reading comes before waitpid so
    // a child with much to write can't block on a full pipe.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An abort, for instance from an uncaught failed allocation, or any other fatal signal ends up
    // here. The text differs from "ok", so the case fails with the signal's number.
    if (!WIFEXITED(status))
        return "child died (signal " + std::to_string(WTERMSIG(status)) + ")";
    return answer;
}
} // namespace

// Python builds each archive in the parent, free of the child's limits. Each case is then read in
// a new child that starts from the same two loops, so no case depends on the one before.
TEST(SessionArchiveRead, HostileArchivesAreRefusedOrCostOnlyTheirEntry)
{
    // Where an archive's only entry is bad, the whole archive is refused and the entry's own error
    // comes first in the list. In lyingsize both zip headers claim 1000 bytes for a wav of 44 +
    // 3000 * 8 = 24044; in shortwav the data chunk claims 8000000 bytes and holds 800. In
    // manyentries 10000 entries name the same two files: 16 load, and the other 9984 each leave an
    // error, the first at index 16.
    const HostileCase cases[] = {
        {"text", false, "Missing manifest.json", nullptr},
        {"nomanifest", false, "Missing manifest.json", nullptr},
        {"schemastring", false, "Manifest schemaVersion is missing or invalid", nullptr},
        {"schemafraction", false, "Manifest schemaVersion is missing or invalid", nullptr},
        {"schema3", false, "Unsupported manifest schema version", nullptr},
        {"loopsobject", false, "Manifest loops array is missing", nullptr},
        {"brackets", false, "Invalid manifest.json", nullptr},
        {"traversal", true, nullptr, nullptr},
        {"bomb", false, "No loop of the archive could be read", "loop[0]: unreadable wav data"},
        {"lyingsize", false, "No loop of the archive could be read", "loop[0]: unreadable wav data"},
        {"flippedcrc", false, "No loop of the archive could be read", "loop[0]: unreadable wav data"},
        {"shortwav", false, "No loop of the archive could be read", "loop[0]: failed to decode wav"},
        {"manyentries", true, nullptr, "loop[16]: failed to allocate loop"},
    };
    TemporaryFolder temporary;
    // The traversal case names its wav ../vorl_traversal.wav. With the working directory two
    // levels down, a reader that did use the name as a path would write into the folder deep,
    // where the check at the end finds it.
    const auto work = temporary.folder.getChildFile("deep/work");
    work.createDirectory();
    const settingstest::ScopedWorkingDirectory inWork(work);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto archive = buildCase(temporary, c.name);
        EXPECT_EQ(readHostileInChild(c, archive), "ok");
        archive.deleteFile();
    }
    // Names are looked up, never turned into paths: nothing was extracted anywhere.
    EXPECT_FALSE(juce::File("/tmp/vorl_absolute.json").exists());
    EXPECT_FALSE(work.getParentDirectory().getChildFile("vorl_traversal.wav").exists());
    EXPECT_FALSE(temporary.folder.getChildFile("vorl_traversal.wav").exists());
}
} // namespace vorl::sessiontest
