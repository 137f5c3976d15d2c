/*
 * Fixes which paths a tool may use, which need approval and which are refused, in each of the
 * three access modes. decide takes a path through the policy steps in order and turns the outcome
 * into a short text, so that whole tables of cases can be compared. Tests of the path helpers
 * cover the text rules beneath the policy; others use real links and look-alike folders, and the
 * last group fixes the approval text and its keys. Tests that need approved entries put them in
 * the fixture's context before asking it for the policy they check.
 */
#include "agent/tools/path_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "workspace/path_helpers.h"
#include "tools_fixture.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
using testing::approval_of;
using testing::ToolsFixture;
namespace fs = std::filesystem;

constexpr FileAccessMode kFull = FileAccessMode::externalFullAccess;
constexpr FileAccessMode kLimited = FileAccessMode::workspaceLimited;
constexpr FileAccessMode kStrict = FileAccessMode::strictApproval;
constexpr FileAccessMode kModes[] = {kFull, kLimited, kStrict};

// What a tool would meet: "allowed", "approval:<operation>:<scope or
// limited>", or "refused:<message>".
std::string outcome_text(const std::string& failure) {
    // An approval arrives as a failure whose message spells out a request, so a message that
    // yields no request is a refusal. Requests of the workspace-limited kind carry no scope, which
    // is why a missing one is shown as "limited".
    if (auto request = approval_of(failure)) {
        return "approval:" + request->operation + ":" + request->scope.value_or("limited");
    }
    return "refused:" + failure;
}

// Emulates the policy steps of a reading, replacing or writing tool.
std::string decide(const PathPolicy& policy, const std::string& operation, const std::string& path) {
    // Writing has its own resolver because its target may not exist yet, whereas resolve_tool_path
    // fails on a missing file.
    Result<ResolvedToolPath> resolved =
        operation == "write" ? policy.resolve_write_path(path) : policy.resolve_tool_path(path, operation);
    if (!resolved) return outcome_text(resolved.message());
    // Works on the resolved path, so the answer concerns the file that would be touched and not
    // the name the caller gave.
    if (auto status = policy.check_resolved_tool_path(resolved->path, resolved->external); !status) {
        return outcome_text(status.message());
    }
    // Reading changes nothing, so it ends here without the change approval; a question about a
    // read can come from the two steps above alone.
    if (operation != "read") {
        // The tool name goes into the approval key, so replacing and writing must pass different
        // names.
        const std::string tool = operation == "write" ? "write_file" : "replace_text";
        const std::string display = workspace::tool_display_path(policy.root(), resolved->path, resolved->external);
        if (auto status = policy.workspace_change_approval(tool, json{{"path", path}}, operation, {display},
                                                           resolved->external);
            !status) {
            return outcome_text(status.message());
        }
    }
    return "allowed";
}

TEST(PathHelpers, ResolveWorkspacePathTrimsAndJoins) {
    const fs::path root = "/w/ws";
    // The trimming covers Unicode blanks too, here the ideographic space U+3000 at the end.
    EXPECT_EQ(workspace::resolve_workspace_path(root, " \t src/lib.rs \u3000")->string(), "/w/ws/src/lib.rs");
    EXPECT_EQ(workspace::resolve_workspace_path(root, "/other/x.txt")->string(), "/other/x.txt");
    // Joining leaves ".." in the text. Whether such a path stays in the workspace is settled
    // later, when the policy resolves it on disk.
    EXPECT_EQ(workspace::resolve_workspace_path(root, "../sibling")->string(), "/w/ws/../sibling");
    // Windows forms are not absolute here and are joined like any name.
    EXPECT_EQ(workspace::resolve_workspace_path(root, "C:\\x")->string(), "/w/ws/C:\\x");
    EXPECT_EQ(workspace::resolve_workspace_path(root, "\\\\?\\C:\\x")->string(), "/w/ws/\\\\?\\C:\\x");
    EXPECT_EQ(workspace::resolve_workspace_path(root, " \t\n").message(), "Workspace tool path cannot be empty");
}

TEST(PathHelpers, ContainmentIsByComponentAndCaseSensitive) {
    // The last row has the same names as the root but no leading slash; a relative path does not
    // count as lying within an absolute root.
    struct Row {
        const char* root;
        const char* path;
        bool within;
    } rows[] = {
        {"/w/ws", "/w/ws", true},      {"/w/ws", "/w/ws/", true},       {"/w/ws", "/w/ws/src/a", true},
        {"/w/ws", "/w/WS/x", false},   {"/w/ws", "/w/ws\\evil", false}, {"/w/ws", "/w/ws2", false},
        {"/w/ws", "/w//ws/./x", true}, {"/w/ws", "/w", false},          {"/", "/anything", true},
        {"/w/ws", "w/ws/x", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(workspace::path_within_root(row.root, row.path), row.within) << row.root << " " << row.path;
    }
}

TEST(PathHelpers, RelativeAndDisplayPaths) {
    EXPECT_EQ(workspace::workspace_display_path("/w/ws", "/w/ws"), ".");
    EXPECT_EQ(workspace::workspace_display_path("/w/ws", "/w/ws/src/main.rs"), "src/main.rs");
    // A path outside the root, here by letter case alone, is shown as "." just like the root
    // itself. External files therefore go through tool_display_path with its last argument true,
    // which shows the full path.
    EXPECT_EQ(workspace::workspace_display_path("/w/ws", "/w/WS/src/main.rs"), ".");
    EXPECT_EQ(workspace::workspace_display_path("/w/ws", "/d/a.txt"), ".");
    EXPECT_EQ(workspace::workspace_display_path("/w/ws", "/w/ws/a\\b.txt"), "a\\b.txt");
    // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, so the shown text is valid for
    // use in messages and JSON.
    EXPECT_EQ(workspace::workspace_display_path("/w/ws", "/w/ws/bad\xFFname"), "bad\xEF\xBF\xBDname");
    EXPECT_EQ(workspace::tool_display_path("/w/ws", "/d/a\\b.txt", true), "/d/a\\b.txt");
    EXPECT_EQ(workspace::tool_display_path("/w/ws", "/d/\xFE.txt", true), "/d/\xEF\xBF\xBD.txt");
}

// A path whose text begins with the root's is shown by its components all
// the same: empty and "." ones dropped, text that is no UTF-8 replaced.
TEST(PathHelpers, DisplayPathsBelowTheRootTextAreNormalised) {
    struct Row {
        const char* root;
        const char* path;
        const char* shown;
    } rows[] = {
        {"/w/ws", "/w/ws/src//a.txt", "src/a.txt"},   {"/w/ws", "/w/ws/./src/./a.txt", "src/a.txt"},
        {"/w/ws", "/w/ws/src/", "src"},                {"/w/ws", "/w/ws//", "."},
        {"/w/ws/", "/w/ws/src/a.txt", "src/a.txt"},    {"/", "/src/a.txt", "src/a.txt"},
        {"/w/ws", "/w/ws/bad\xFF/a", "bad\xEF\xBF\xBD/a"}, {"/w/ws", "/w/ws/../x", "../x"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(workspace::workspace_display_path(row.root, row.path), row.shown) << row.root << " " << row.path;
        // Containment compares text and does not resolve "..", so /w/ws/../x counts as within
        // /w/ws because its leading components match. The answer is meaningful for access
        // decisions after the path has been made canonical.
        EXPECT_TRUE(workspace::path_within_root(row.root, row.path)) << row.root << " " << row.path;
    }
}

TEST(PathHelpers, SensitiveNamesComponentsAndTruncation) {
    for (const char* name :
         {".env", ".ENV", ".Env.Production", ".env.", ".env.local", "KEY.PEM", ".pem", "server.PEM"}) {
        // A name matches, whatever its case, if it is .env, begins with .env and a further dot, or
        // ends in .pem. So .envrc is free because no dot follows .env, and cert.pem.bak because
        // .pem is not at the end.
        EXPECT_TRUE(workspace::is_sensitive_file_name(name)) << name;
    }
    for (const char* name : {".envrc", "env", "pem", "cert.pem.bak", ""})
        EXPECT_FALSE(workspace::is_sensitive_file_name(name)) << name;
    // Both "." and ".." are dropped and not resolved, so .ssh stays in the list although the path
    // climbs out of it again. Lowering the case lets later comparisons find .SSH as well.
    EXPECT_EQ(workspace::lowercase_path_components("/Users/Me/./.SSH/../id_rsa"),
              (std::vector<std::string>{"users", "me", ".ssh", "id_rsa"}));
    // "héllo": the second letter takes two bytes.
    EXPECT_EQ(workspace::truncate_chars("h\xC3\xA9llo", 2).text, "h\xC3\xA9");
    EXPECT_TRUE(workspace::truncate_chars("h\xC3\xA9llo", 2).truncated);
    // A text of exactly the limit is left whole; the flag is set when something was really cut
    // off.
    EXPECT_FALSE(workspace::truncate_chars("abc", 3).truncated);
    EXPECT_TRUE(workspace::truncate_chars("abc", 0).truncated);
    std::string wide;
    // These are 12000 characters but 24000 bytes. They fit a limit of 12000, which shows that
    // characters are counted.
    for (int i = 0; i < 12000; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(workspace::truncate_chars(wide, 12000).text.size(), wide.size());
    // The dots are added on top of the limit: 61 letters cut to 60 give 63 characters.
    EXPECT_EQ(workspace::truncate_with_ellipsis(std::string(61, 'q'), 60), std::string(60, 'q') + "...");
    EXPECT_EQ(workspace::path_file_name("src\\app/main.rs"), "main.rs");
    EXPECT_EQ(workspace::path_file_name("plain"), "plain");
    // Nothing follows the last slash, so the whole text is returned in place of an empty name.
    EXPECT_EQ(workspace::path_file_name("dir/"), "dir/");
}

// Every row of the behaviour table, in every mode.
TEST(PathPolicyTable, BehaviourByMode) {
    ToolsFixture f;
    f.w.file("in.txt", "x");
    f.o.file("out.txt", "x").file("approved.txt", "x");
    f.h.file("notes.md", "x");
    // Approves one of the two outside files, so that the rows for approved.txt and out.txt differ
    // by the approval alone.
    f.context.approved_external_entries = {f.in_o("approved.txt")};
    const std::string out = f.in_o("out.txt");
    const std::string approved = f.in_o("approved.txt");
    const std::string home_notes = (f.H / "notes.md").string();

    // Full access passes each row. Limited mode asks about outside files unless they are approved,
    // and lets changes in the workspace through. Strict mode asks about each change, even to an
    // approved file: the entry for approved.txt covers reading it, while a change needs an
    // approval key of its own. The scope in a strict question tells workspace from external.
    struct Row {
        const char* situation;
        std::string operation;
        std::string path;
        std::string full, limited, strict;
    } rows[] = {
        {"read inside", "read", "in.txt", "allowed", "allowed", "allowed"},
        {"write inside", "write", "in.txt", "allowed", "allowed", "approval:write:workspace"},
        {"replace inside", "replace", "in.txt", "allowed", "allowed", "approval:replace:workspace"},
        {"read outside", "read", out, "allowed", "approval:read:limited", "approval:read:limited"},
        {"read approved", "read", approved, "allowed", "allowed", "allowed"},
        {"read in user dir", "read", home_notes, "allowed", "allowed", "allowed"},
        {"replace outside", "replace", out, "allowed", "approval:replace:limited",
         "approval:replace:external"},
        {"write outside", "write", out, "allowed", "approval:write:limited", "approval:write:external"},
        {"write new outside", "write", f.in_o("new.txt"), "allowed", "approval:write:limited",
         "approval:write:external"},
        {"replace approved", "replace", approved, "allowed", "allowed", "approval:replace:external"},
        {"write approved", "write", approved, "allowed", "allowed", "approval:write:external"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(decide(f.policy(kFull), row.operation, row.path), row.full) << row.situation;
        EXPECT_EQ(decide(f.policy(kLimited), row.operation, row.path), row.limited) << row.situation;
        EXPECT_EQ(decide(f.policy(kStrict), row.operation, row.path), row.strict) << row.situation;
    }
}

TEST(PathPolicyTable, NameRulesInsideAndOutside) {
    ToolsFixture f;
    // Inside the workspace, ignored folder names are matched with their exact case, so .Git and
    // Dist are ordinary folders there. Outside, the same two spellings are refused below, because
    // those names are compared without regard to case.
    f.w.file(".Git/config", "x").file("Dist/a", "x").file(".git/config", "x").file("dist/a", "x");
    f.w.files(
        {{".env", ""}, {".ENV", ""}, {".env.local", ""}, {"server.PEM", ""}, {".envrc", ""}, {"env", ""}});
    f.o.file(".Git/config", "x")
        .file("Dist/a", "x")
        .file(".SSH/id", "x")
        .file("k/.env", "x")
        .file("ok.txt", "x");
    // Name rules come before the mode, so even full access gets these refusals.
    for (const auto mode : kModes) {
        const auto policy = f.policy(mode);
        EXPECT_EQ(decide(policy, "read", ".Git/config"), "allowed");
        EXPECT_EQ(decide(policy, "read", "Dist/a"), "allowed");
        EXPECT_EQ(decide(policy, "read", ".git/config"),
                  "refused:Workspace tool access to ignored directories is not allowed");
        EXPECT_EQ(decide(policy, "read", "dist/a"),
                  "refused:Workspace tool access to ignored directories is not allowed");
        for (const char* name : {".env", ".ENV", ".env.local", "server.PEM"}) {
            EXPECT_EQ(decide(policy, "read", name),
                      "refused:Workspace tool access to sensitive local files is not allowed");
        }
        EXPECT_EQ(decide(policy, "read", ".envrc"), "allowed");
        EXPECT_EQ(decide(policy, "read", "env"), "allowed");
        // Outside, sensitive names are refused before any approval is asked.
        for (const char* rel : {".Git/config", "Dist/a", ".SSH/id"}) {
            EXPECT_EQ(decide(policy, "read", f.in_o(rel)),
                      "refused:Workspace tool access to sensitive external directories is not allowed");
        }
        EXPECT_EQ(decide(policy, "read", f.in_o("k/.env")),
                  "refused:Workspace tool access to sensitive external files is not allowed");
    }
    // Refusals hold even for an approved path.
    f.context.approved_external_entries = {f.in_o(".SSH/id")};
    EXPECT_EQ(decide(f.policy(kLimited), "read", f.in_o(".SSH/id")),
              "refused:Workspace tool access to sensitive external directories is not allowed");
}

TEST(PathPolicyTable, WorkspaceUnderATargetFolderWorks) {
    brackwen::testing::TempDir base("tools-target");
    // Puts the workspace itself below a folder called target. Folder names above the root must not
    // count against files in it, or nothing in such a project could be read.
    const fs::path ws = fs::canonical(base.path()) / "target" / "ws";
    fs::create_directories(ws / "src");
    brackwen::testing::WorkspaceBuilder(ws).file("src/a.txt", "x");
    WorkspaceToolContext context;
    context.workspace_root = ws;
    const PathPolicy policy(context, {});
    EXPECT_EQ(decide(policy, "read", "src/a.txt"), "allowed");
}

TEST(PathPolicyTable, ResolutionFailuresAndRelativeEscapes) {
    ToolsFixture f;
    f.o.file("x.txt", "x");
    const auto policy = f.policy(kLimited);
    const std::string missing = decide(policy, "read", f.in_o("missing.txt"));
    // Resolution comes before the question of approval, so a missing outside file gives an error
    // and no request.
    EXPECT_EQ(missing, "refused:Unable to resolve path: No such file or directory (os error 2)");
    // "../<O's name>/x.txt" leaves W through "..": outside after canonicalisation.
    const std::string escape = "../" + f.O.filename().string() + "/x.txt";
    // The escape path works only if both folders share one parent; otherwise "../" would lead
    // somewhere else and the next check would prove nothing.
    ASSERT_EQ(f.W.parent_path(), f.O.parent_path());
    EXPECT_EQ(decide(policy, "read", escape), "approval:read:limited");
    EXPECT_EQ(policy.resolve_write_path("/").message(), "write_file path has no parent directory");
    // The parent of "sub/.." is sub, which does not exist yet, so the parent lookup fails first.
    // Once sub is created the lookup succeeds, and the same input is then refused because ".." is
    // no file name.
    EXPECT_EQ(policy.resolve_write_path("sub/..").message(),
              "Unable to resolve parent directory: No such file or directory (os error 2)");
    f.w.dir("sub/");
    EXPECT_EQ(policy.resolve_write_path("sub/..").message(), "write_file path must include a file name");
    // A write resolves the parent folder but does not create it.
    EXPECT_EQ(policy.resolve_write_path("nodir/x.txt").message(),
              "Unable to resolve parent directory: No such file or directory (os error 2)");
    // The request names the canonical outside path.
    const auto request = approval_of(policy.resolve_tool_path(f.in_o("x.txt"), "read").message());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, (f.O / "x.txt").string());
    EXPECT_EQ(request->reason, kWorkspaceLimitedReason);
    // Limited requests have no scope, which outcome_text shows as "limited".
    EXPECT_FALSE(request->scope);
}

TEST(PathPolicyTable, FullAccessNeverAsks) {
    ToolsFixture f;
    f.o.file("a.txt", "x");
    const auto policy = f.policy(kFull);
    for (const char* operation : {"read", "replace", "write"}) {
        EXPECT_EQ(decide(policy, operation, f.in_o("a.txt")), "allowed") << operation;
    }
}

// Attacks through links, hard links, look-alike folders and look-alike paths.
TEST(PathPolicyAttacks, WriteThroughWorkspaceLinkTargetsTheRealFile) {
    ToolsFixture f;
    f.o.file("t.txt", "original");
    // The name lies in the workspace but the file does not, so a check of the name alone would let
    // the write change a file outside.
    f.w.symlink("link", f.O / "t.txt");
    const auto limited = f.policy(kLimited).resolve_write_path("link");
    const auto request = approval_of(limited.message());
    ASSERT_TRUE(request) << limited.message();
    EXPECT_EQ(request->operation, "write");
    // The request names the real file, so whoever approves it sees what would be changed and not
    // the harmless name of the link.
    EXPECT_EQ(request->path, (f.O / "t.txt").string());

    const auto full = f.policy(kFull).resolve_write_path("link");
    ASSERT_TRUE(full) << full.message();
    EXPECT_EQ(full->path, f.O / "t.txt");
    EXPECT_TRUE(full->external);

    // A dangling link names a file that does not exist yet: still outside.
    f.w.symlink("dangling", f.O / "new.txt");
    // The target cannot be made canonical because it does not exist. Taking the link for a new
    // workspace file would be wrong, since writing through it would create new.txt outside.
    const auto dangling = approval_of(f.policy(kLimited).resolve_write_path("dangling").message());
    ASSERT_TRUE(dangling);
    EXPECT_EQ(dangling->path, (f.O / "new.txt").string());
    // A chain of dangling links is followed to its end.
    f.w.symlink("chain", f.W / "dangling");
    // Two links are followed, chain to dangling and dangling to new.txt, though the last target is
    // missing.
    EXPECT_EQ(f.policy(kFull).resolve_write_path("chain")->path, f.O / "new.txt");
    // A link loop fails to resolve.
    f.w.symlink("loop-a", f.W / "loop-b").symlink("loop-b", f.W / "loop-a");
    // Each link names the other, so following them has no end; the resolver must give up with an
    // error.
    EXPECT_EQ(f.policy(kFull).resolve_write_path("loop-a").message(),
              "Unable to resolve path: Too many levels of symbolic links (os error 40)");
    // A link inside the workspace that stays inside is an ordinary write.
    f.w.file("real.txt", "x").symlink("alias", f.W / "real.txt");
    const auto inside = f.policy(kLimited).resolve_write_path("alias");
    ASSERT_TRUE(inside);
    // The resolved path is the real file and not the alias, yet external stays false because the
    // target lies in the workspace.
    EXPECT_EQ(inside->path, f.W / "real.txt");
    EXPECT_FALSE(inside->external);
}

TEST(PathPolicyAttacks, ProviderSettingsAreRefusedInEveryModeAndForm) {
    ToolsFixture f;
    const fs::path providers = f.H / "config" / "providers.json";
    f.w.symlink("p.json", providers);
    // A hard link has no target to follow: its canonical path is its own name. The refusal must
    // therefore recognise the file itself, not its path. Making the link also needs both folders
    // on one file system.
    ASSERT_EQ(::link(providers.c_str(), (f.W / "hard.json").c_str()), 0);
    ASSERT_EQ(::link(providers.c_str(), (f.O / "hard.json").c_str()), 0);
    // Approves two of the forms on purpose, to show that an approval does not lift this refusal.
    f.context.approved_external_entries = {providers.string(), f.in_o("hard.json")};
    const std::string refused = "refused:Workspace tool access to Brackwen providers.json is not allowed";
    for (const auto mode : kModes) {
        const auto policy = f.policy(mode);
        for (const std::string& path :
             {std::string("p.json"), std::string("hard.json"), providers.string(), f.in_o("hard.json")}) {
            EXPECT_EQ(decide(policy, "read", path), refused) << path;
            EXPECT_EQ(decide(policy, "write", path), refused) << path;
            EXPECT_EQ(decide(policy, "replace", path), refused) << path;
        }
    }
}

TEST(PathPolicyAttacks, OnlyTheRealUserDirectoryIsTrusted) {
    ToolsFixture f;
    // Has the name of the user directory but lies elsewhere, so it must be treated like other
    // outside files.
    f.o.file(".brackwen/notes.md", "x");
    f.h.file("extensions/evil/extension.json", "{}")
        .file("agents/agent.md", "x")
        .file("config/plugins.json", "{}")
        .file("rules/global_rules.md", "x");
    const auto limited = f.policy(kLimited);
    EXPECT_EQ(decide(limited, "read", f.in_o(".brackwen/notes.md")), "approval:read:limited");
    // These files are readable without asking, but changing them needs approval even though they
    // lie in the user directory. Contrast notes.md at the end, which may be written freely.
    for (const char* rel : {"extensions/evil/extension.json", "agents/agent.md", "config/plugins.json",
                            "rules/global_rules.md"}) {
        const std::string path = (f.H / rel).string();
        EXPECT_EQ(decide(limited, "read", path), "allowed") << rel;
        EXPECT_EQ(decide(limited, "write", path), "approval:write:limited") << rel;
        EXPECT_EQ(decide(limited, "replace", path), "approval:replace:limited") << rel;
    }
    // The folder extensions/new is missing, so the write fails to resolve. Nine characters are
    // compared, "refused:" and the first letter of the error. Once the folder exists, the same
    // path raises a request.
    EXPECT_EQ(decide(limited, "write", (f.H / "extensions/new/x.js").string()).substr(0, 9), "refused:U");
    f.h.dir("extensions/new/");
    EXPECT_EQ(decide(limited, "write", (f.H / "extensions/new/x.js").string()), "approval:write:limited");
    // A new rules file would reach every later prompt as well.
    EXPECT_EQ(decide(limited, "write", (f.H / "rules/new_rules.md").string()), "approval:write:limited");
    EXPECT_EQ(decide(limited, "write", (f.H / "notes.md").string()), "allowed");
}

TEST(PathPolicyAttacks, ApprovalEntriesMatchBytesAfterTrailingSlashes) {
    ToolsFixture f;
    f.o.dir("dir/").dir("Dir2/");
    // The first entry matches dir once its trailing slash is dropped. The entry dir2 does not
    // cover Dir2, because entries are compared byte by byte.
    f.context.approved_external_entries = {f.in_o("dir/"), f.in_o("dir2"), f.O.string() + "\\dir"};
    const auto policy = f.policy(kLimited);
    EXPECT_EQ(decide(policy, "read", f.in_o("dir")), "allowed");
    EXPECT_EQ(decide(policy, "read", f.in_o("Dir2")), "approval:read:limited");
    EXPECT_EQ(normalize_approval_text("/a/b///"), "/a/b");
    // Slashes are stripped without an exception for the root, so a text made up of slashes becomes
    // empty.
    EXPECT_EQ(normalize_approval_text("///"), "");
}

TEST(PathPolicyAttacks, LookAlikeSiblingsAreOutside) {
    brackwen::testing::TempDir base("tools-alike");
    const fs::path parent = fs::canonical(base.path());
    fs::create_directories(parent / "ws");
    fs::create_directories(parent / "WS");
    // One folder whose name contains a backslash, beside ws and not below it. Treating the
    // backslash as a separator would place its files in the workspace, just as ignoring case would
    // do for WS.
    fs::create_directories(parent / "ws\\evil");
    brackwen::testing::WorkspaceBuilder(parent).file("WS/x", "x").file("ws\\evil/y", "y");
    WorkspaceToolContext context;
    context.workspace_root = parent / "ws";
    const PathPolicy policy(context, {});
    EXPECT_EQ(decide(policy, "read", (parent / "WS/x").string()), "approval:read:limited");
    EXPECT_EQ(decide(policy, "read", (parent / "ws\\evil/y").string()), "approval:read:limited");
}

// Strict approval keys.
TEST(StrictApproval, OneKeyAcrossKeyOrderAndSpacing) {
    const json a = json::parse(R"({"path":"a.txt","contents":"hi"})");
    const json b = json::parse("{ \"contents\" : \"hi\",\n  \"path\": \"a.txt\" }");
    // The key is built from the parsed arguments, so key order and spacing in the source text have
    // no effect on it.
    EXPECT_EQ(workspace_change_key("write_file", a), workspace_change_key("write_file", b));
    // The literal pins the exact key, so a change to how arguments are serialised or hashed shows
    // up here even if keys still agree with one another.
    EXPECT_EQ(workspace_change_key("write_file", a),
              "workspace-change:8a336cc42b1ed0b9ef61f7e9e341b3912412f5421b48f9f3f003446d32a83c21");
    EXPECT_NE(workspace_change_key("write_file", json{{"path", "a.txt"}, {"contents", "hj"}}),
              workspace_change_key("write_file", a));
    EXPECT_NE(workspace_change_key("replace_text", a), workspace_change_key("write_file", a));
}

TEST(StrictApproval, ReplayedCallPassesOnceItsKeyIsApproved) {
    ToolsFixture f;
    f.w.file("a.txt", "x");
    const json arguments = {{"path", "a.txt"}, {"contents", "hi"}};
    const auto first =
        f.policy(kStrict).workspace_change_approval("write_file", arguments, "write", {"a.txt"}, false);
    const auto request = approval_of(first.message());
    ASSERT_TRUE(request);
    // The full text is compared, including the order of the members, because the request is read
    // back out of this message.
    EXPECT_EQ(
        first.message(),
        std::string(kApprovalMarker) +
            R"({"path":"a.txt","operation":"write","reason":"Strict approval mode requires confirmation before this operation","scope":"workspace","approvalKey":"workspace-change:8a336cc42b1ed0b9ef61f7e9e341b3912412f5421b48f9f3f003446d32a83c21"})");
    // An approved key goes into the same list as approved paths. Repeating the identical call then
    // finds its key there and passes.
    f.context.approved_external_entries = {*request->approval_key};
    EXPECT_TRUE(
        f.policy(kStrict).workspace_change_approval("write_file", arguments, "write", {"a.txt"}, false));
    const json changed = {{"path", "a.txt"}, {"contents", "hi!"}};
    // One more character in the contents gives another key, so the approval covers that exact call
    // and not the file as such.
    EXPECT_FALSE(
        f.policy(kStrict).workspace_change_approval("write_file", changed, "write", {"a.txt"}, false));
    // The unapproved change passes here, since limited mode does not ask about changes in the
    // workspace.
    EXPECT_TRUE(
        f.policy(kLimited).workspace_change_approval("write_file", changed, "write", {"a.txt"}, false));
}

// Every approval the policy raises is a typed value whose request is the one
// its marker text spells; refusals carry no request.
TEST(StrictApproval, ApprovalsAreTypedValues) {
    ToolsFixture f;
    f.o.file("a.txt", "x");
    f.w.file("b.txt", "x");
    f.o.file(".ssh/key", "x");
    const json arguments = {{"path", "b.txt"}, {"contents", "y"}};
    // One error from each source of approvals used here: the two resolvers, the strict change step
    // and a direct request for a command.
    const Error asked[] = {
        f.policy(kLimited).resolve_tool_path(f.in_o("a.txt"), "read").error(),
        f.policy(kLimited).resolve_write_path(f.in_o("a.txt")).error(),
        f.policy(kStrict).workspace_change_approval("write_file", arguments, "write", {"b.txt"}, false).error(),
        external_access_request("runCommand", "npm test", "r"),
    };
    for (const Error& error : asked) {
        EXPECT_TRUE(error.is(ErrorKind::needs_approval)) << error.message;
        const auto* request = approval_request_of(error);
        ASSERT_NE(request, nullptr) << error.message;
        // The request exists twice, as a value in the error and as text in its message; the two
        // must agree, as some readers parse the text.
        EXPECT_EQ(approval_of(error.message), *request);
    }
    const Error refused = f.policy(kLimited).resolve_tool_path(f.in_o(".ssh/key"), "read").error();
    EXPECT_EQ(refused.message, "Workspace tool access to sensitive external directories is not allowed");
    EXPECT_FALSE(refused.is(ErrorKind::needs_approval));
    EXPECT_EQ(approval_request_of(refused), nullptr);
    // A plain error whose text is the marker and a request is no approval.
    EXPECT_EQ(approval_request_of(make_error(asked[0].message)), nullptr);
}

TEST(StrictApproval, PathsOnlyForTwoOrMoreFiles) {
    // With one file the request has no "paths" member, and true as the last argument gives the
    // scope "external".
    const std::string one = build_access_approval_request("replace", {"a.rs"}, "workspace-change:k", true).message;
    EXPECT_EQ(
        one,
        std::string(kApprovalMarker) +
            R"({"path":"a.rs","operation":"replace","reason":"Strict approval mode requires confirmation before this operation","scope":"external","approvalKey":"workspace-change:k"})");
    const std::string two =
        build_access_approval_request("replace", {"a.rs", "b.rs"}, "workspace-change:k", false).message;
    // From two files on, the list is added after the key, in the order given.
    EXPECT_TRUE(two.ends_with(R"("approvalKey":"workspace-change:k","paths":["a.rs","b.rs"]})")) << two;
    // An empty list is no failure: the path is simply an empty string.
    const std::string none = build_access_approval_request("replace", {}, "workspace-change:k", false).message;
    EXPECT_TRUE(none.starts_with(std::string(kApprovalMarker) + R"({"path":"","operation":"replace")"));
    // A plain external request has neither scope nor key. The quotes in the file name must be
    // escaped, or the JSON could not be read back.
    EXPECT_EQ(
        external_access_request("read", "/o/\"q\".txt", kWorkspaceLimitedReason).message,
        std::string(kApprovalMarker) +
            R"({"path":"/o/\"q\".txt","operation":"read","reason":"External file access is disabled in workspace-limited mode"})");
}

}  // namespace
}  // namespace brackwen::tools
