// Signature checks and the install layout, without the network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "app/update/install_layout.h"
#include "app/update/minisign.h"
#include "base/base64.h"
#include "temp_dir.h"
#include "update_support.h"

namespace brackwen::app::update {
namespace {

namespace fs = std::filesystem;
namespace t = brackwen::testing::update;
using brackwen::testing::TempDir;

// A 0.6.2 layout as install-user.sh makes it, a signing key and a good 0.6.3 package.
class InstallLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        fs::create_directories(root / "versions/0.6.2/bin");
        std::ofstream(root / "versions/0.6.2/bin/brackwen") << "old";
        fs::permissions(root / "versions/0.6.2/bin/brackwen", fs::perms(0755));
        // The link text is relative, so it resolves from root, and the tests compare it literally
        // with "versions/0.6.2".
        fs::create_directory_symlink("versions/0.6.2", root / "current");
        key = t::make_key_pair(dir.path(), "good");
        // A second, valid pair, for signatures that are well formed but do not belong to pubkey.
        other = t::make_key_pair(dir.path(), "other");
        pubkey = *parse_public_key(key.public_base64);
    }

    // The kind names the archive file and also selects its content, so different kinds can sit
    // side by side in one folder.
    fs::path package(const std::string& kind) {
        const fs::path out = dir / (kind + ".tar.gz");
        t::make_package(out, kind);
        return out;
    }

    // Fixes the version at 0.6.3, so a signature passes only if its comment names that version
    // too.
    Status install(const fs::path& archive, const std::string& signature) {
        return install_package(root, archive, "0.6.3", pubkey, signature);
    }

    TempDir dir{"brackwen-update"};
    fs::path root;
    t::KeyPair key, other;
    PublicKey pubkey;
};

TEST_F(InstallLayout, PublicKeyFromTheBuildSettingForm) {
    // The setting holds the whole public key file as base64: its comment
    // line, then the key line (56 characters). The comment's key id is
    // written without leading zeros, so the file's length varies by key.
    const auto file = decode_base64(key.public_base64);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->rfind("untrusted comment: ", 0), 0u);
    const auto key_line = file->substr(file->find('\n') + 1);
    EXPECT_EQ(key_line.size(), 57u) << key_line;  // with its line break
    EXPECT_TRUE(parse_public_key(key.public_base64));
    for (const std::string bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
        auto parsed = parse_public_key(bad);
        ASSERT_FALSE(parsed) << bad;
        // rfind with position 0 can match only at the start, so this is a prefix test and the
        // cause that follows may vary.
        EXPECT_EQ(parsed.error().message.rfind("Update signature is invalid: ", 0), 0u);
    }
}

TEST_F(InstallLayout, SignaturesAreCheckedAgainstKeyDigestVersionAndPlatform) {
    const fs::path good = package("good");
    const fs::path flipped = dir / "flipped.tar.gz";
    fs::copy_file(good, flipped);
    {
        // Opening for both input and output keeps the existing content; output alone would
        // truncate the file.
        std::fstream f(flipped, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        char c = 0;
        f.seekg(40);
        f.get(c);
        // Reading and writing share one file position, and get() has moved it to 41, so it goes
        // back to 40 before the write. The seek is also needed when switching from reading to
        // writing.
        f.seekp(40);
        // XOR with 1 flips the lowest bit, so the byte is certain to differ while the file's size
        // stays the same.
        f.put(static_cast<char>(c ^ 1));
    }
    const auto digest = *digest_file(good);
    const auto flipped_digest = *digest_file(flipped);
    struct Case {
        const char* name;
        std::string signature;
        Digest digest;
        const char* reason;  // empty: accepted
    };
    // Each refused case departs from the good one in a single respect, so the reason shows which
    // check fired. "0.6.30" begins with "0.6.3" and would pass a comparison by prefix. The flipped
    // case keeps the good signature and changes just the digest.
    const Case cases[] = {
        {"good", t::sign(key, good, t::release_comment("0.6.3")), digest, ""},
        {"flipped byte", t::sign(key, good, t::release_comment("0.6.3")), flipped_digest,
         "the package does not match its signature"},
        {"another key", t::sign(other, good, t::release_comment("0.6.3")), digest,
         "the package was signed with another key"},
        {"legacy", t::sign(key, good, t::release_comment("0.6.3"), true), digest,
         "legacy signatures are not accepted"},
        {"older version", t::sign(key, good, t::release_comment("0.6.1")), digest,
         "the signature names another version"},
        {"version prefix only", t::sign(key, good, "version:0.6.30 platform:linux-x86_64"), digest,
         "the signature names another version"},
        {"no platform", t::sign(key, good, "version:0.6.3"), digest, "the signature names another platform"},
        {"not base64", "%%%", digest, "the signature is not base64 text"},
    };
    for (const Case& c : cases) {
        const Status verdict = verify_package(pubkey, c.signature, c.digest, "0.6.3", kPlatform);
        if (*c.reason == '\0') {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on an accepted signature.
            EXPECT_TRUE(verdict) << c.name << ": " << verdict.error().message;
        } else {
            ASSERT_FALSE(verdict) << c.name;
            EXPECT_EQ(verdict.error().message, std::string("Update signature is invalid: ") + c.reason) << c.name;
        }
    }
}

TEST_F(InstallLayout, ATamperedTrustedCommentIsRefused) {
    const fs::path good = package("good");
    const std::string signature = t::sign(key, good, t::release_comment("0.6.3"));
    // Reads the signature text from the .minisig file beside the package, so the sign() call above
    // has to come first.
    std::string text = t::read_file(good.string() + ".minisig");
    const auto at = text.find("version:0.6.3");
    // 13 is the length of "version:0.6.3"; the replacement is equally long, so the rest of the
    // text does not move.
    text.replace(at, 13, "version:0.6.4");
    // Asks for 0.6.4, the version the edited comment now names, and passes the unchanged package's
    // digest. Neither of those can cause the refusal, which leaves the signature over the comment
    // to catch the edit.
    const Status verdict =
        verify_package(pubkey, encode_base64(text), *digest_file(good), "0.6.4", kPlatform);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().message,
              "Update signature is invalid: the trusted comment does not match its signature");
}

TEST_F(InstallLayout, AGoodPackageBecomesCurrentAndTheOldOnePrevious) {
    const fs::path good = package("good");
    ASSERT_TRUE(install(good, t::sign(key, good, t::release_comment("0.6.3"))));
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.3");
    EXPECT_EQ(fs::read_symlink(root / "previous"), "versions/0.6.2");
    // fs::status follows symlinks, so this looks through current at the newly installed program.
    const auto program = fs::status(root / "current/bin/brackwen");
    EXPECT_TRUE(fs::is_regular_file(program));
    // perms::all includes the setuid, setgid and sticky bits, so the comparison also proves that
    // none of them is set.
    EXPECT_EQ(program.permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(root / "versions/0.6.3/share/readme.txt").permissions() & fs::perms::all,
              fs::perms(0644));
    EXPECT_EQ(t::count_entries(root / "versions", ".staging-"), 0);
}

TEST_F(InstallLayout, RefusedArchivesLeaveCurrentUntouched) {
    // Causes are compared as prefixes because the text after "the archive is damaged: " is not
    // fixed.
    const struct {
        const char* kind;
        const char* cause;
    } cases[] = {
        {"parent", "entry ../x leaves the package folder"},
        {"absolute", "entry /tmp/x has an absolute name"},
        {"symlink", "entry bin/link is a link"},
        {"setuid", "entry bin/helper is setuid or setgid"},
        {"lying-size", "the archive is damaged: "},
        {"no-program", "the package has no executable bin/brackwen"},
    };
    for (const auto& c : cases) {
        const fs::path archive = package(c.kind);
        // Even the bad archives carry a valid signature, so the refusal has to come from unpacking
        // and not from the signature check.
        const Status done = install(archive, t::sign(key, archive, t::release_comment("0.6.3")));
        ASSERT_FALSE(done) << c.kind;
        EXPECT_EQ(done.error().message.rfind(std::string("Unable to install update: ") + c.cause, 0), 0u)
            << c.kind << ": " << done.error().message;
        // The cases share one root, so these checks also establish that the next case starts from
        // the same layout.
        EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.2") << c.kind;
        EXPECT_FALSE(fs::exists(root / "versions/0.6.3")) << c.kind;
        EXPECT_FALSE(fs::exists(root / "previous")) << c.kind;
        EXPECT_EQ(t::count_entries(root / "versions", ".staging-"), 0) << c.kind;
        EXPECT_FALSE(fs::exists(dir / "x")) << c.kind;
    }
}

TEST_F(InstallLayout, UnpackLimitsAreCountedWhileReading) {
    const fs::path good = package("good");
    const std::string signature = t::sign(key, good, t::release_comment("0.6.3"));
    // Each row tightens one limit and leaves the other two roomy. In the last row, "bin/brackwen"
    // alone has 12 characters against a limit of 8.
    const struct {
        UnpackLimits limits;
        const char* cause;
    } cases[] = {
        {{2, 1 << 20, 4096}, "the package holds more than 2 entries"},
        {{100, 10, 4096}, "the package unpacks to more than 10 bytes"},
        {{100, 1 << 20, 8}, "an entry name is longer than 8 bytes"},
    };
    for (const auto& c : cases) {
        const Status done = install_package(root, good, "0.6.3", pubkey, signature, c.limits);
        ASSERT_FALSE(done) << c.cause;
        EXPECT_EQ(done.error().message, std::string("Unable to install update: ") + c.cause);
        EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.2");
    }
}

TEST_F(InstallLayout, ABadSignatureIsRefusedBeforeAnyStagingFolder) {
    const fs::path good = package("good");
    const Status done = install(good, t::sign(other, good, t::release_comment("0.6.3")));
    ASSERT_FALSE(done);
    // The wording tells the stages apart: a signature refusal has this prefix, while unpacking
    // errors begin with "Unable to install update: ".
    EXPECT_EQ(done.error().message, "Update signature is invalid: the package was signed with another key");
    EXPECT_EQ(t::count_entries(root / "versions", ".staging-"), 0);
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.2");
}

TEST_F(InstallLayout, ASecondProcessHoldingTheLockIsReported) {
    const fs::path good = package("good");
    const std::string signature = t::sign(key, good, t::release_comment("0.6.3"));
    // Two pipes order the processes: ready tells the parent that the lock is held, and release
    // keeps the child holding it until the parent closes its end.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child first closes its own copy of the write end of release. While that copy stayed
    // open, its read below would never see end of file and it would not exit.
    if (child == 0) {
        ::close(release[1]);
        // flock locks belong to an open file description, so the child opens the file itself and
        // holds the lock independently of the parent.
        const int fd = ::open((root / ".update.lock").c_str(), O_RDWR | O_CREAT, 0600);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        char c = locked ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        // _exit skips the exit handlers and stdio buffers inherited from the test process; ending
        // the process also drops the lock.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has reported, so install() cannot run before the lock is taken.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    // The result is only stored here. The child is released and reaped before the assertions, so a
    // failing one cannot leave it blocked, and the lock is free by the time of the second install.
    const Status done = install(good, signature);
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0]})
        ::close(fd);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "Another update is being installed");
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.2");
    // Once the holder is gone the install goes through.
    EXPECT_TRUE(install(good, signature));
}

TEST_F(InstallLayout, InstallableOnlyInsideAWritableLayout) {
    const fs::path inside = root / "versions/0.6.2/bin/brackwen";
    const fs::path outside = dir / "elsewhere";
    std::ofstream(outside) << "x";
    EXPECT_TRUE(is_installable(root, inside));
    // The outside file exists, so it is refused for its location and not because it is missing.
    EXPECT_FALSE(is_installable(root, outside));
    EXPECT_FALSE(is_installable(dir / "missing", inside));

    // Without a `current` link there is no layout to update.
    fs::remove(root / "current");
    EXPECT_FALSE(is_installable(root, inside));
}

// A read-only versions/: a read-only bind mount in a private mount namespace
// of a child process, the one part that needs such a namespace.
TEST_F(InstallLayout, AReadOnlyVersionsFolderIsNotInstallable) {
    const fs::path inside = root / "versions/0.6.2/bin/brackwen";
    // Establishes that the layout is installable beforehand, so a different answer in the child
    // comes from the read-only mount.
    ASSERT_TRUE(is_installable(root, inside));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const fs::path versions = root / "versions";
        // The exit codles carry the result to the parent: 3 means the mounts could not be set up,
        // 1 that the folder was still installable, 0 the expected refusal.
        if (::unshare(CLONE_NEWNS) != 0) _exit(3);
        // A new namespace can still share mount events with the old one; making the whole tree
        // private keeps the mounts below from reaching the parent.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(3);
        // Binding the folder onto itself turns it into a mount point, which can then have flags of
        // its own. Read-only takes a second call because a plain bind ignores that flag.
        if (::mount(versions.c_str(), versions.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(3);
        if (::mount(nullptr, versions.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) _exit(3);
        _exit(is_installable(root, inside) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 3 has to be handled before the check below, which would count it as a failure.
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a read-only versions/ must not be installable";
}

TEST_F(InstallLayout, StartUpCleanUpKeepsCurrentPreviousAndFreshWork) {
    for (const char* name : {"0.6.1", "0.6.0", "0.6.3", ".download-old", ".staging-old", ".download-new"})
        fs::create_directories(root / "versions" / name);
    fs::create_directory_symlink("versions/0.6.1", root / "previous");
    // Two hours puts these work folders past the age at which they are discarded, while
    // .download-new keeps its fresh time and must survive.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(root / "versions/.download-old", old);
    fs::last_write_time(root / "versions/.staging-old", old);
    clean_install_root(root);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root / "versions"))
        left.insert(entry.path().filename().string());
    // 0.6.0 and 0.6.3 are gone although they were created moments ago: version folders stay
    // because current or previous points to them, not because of their age.
    EXPECT_EQ(left, (std::set<std::string>{"0.6.1", "0.6.2", ".download-new"}));
}

}  // namespace
}  // namespace brackwen::app::update
