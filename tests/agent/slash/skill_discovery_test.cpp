// Skills in the workspace and in the user locations as the slash-command
// list offers them, and the names the editor context shows the model.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "agent/context/editor_context.h"
#include "agent/context/skills.h"
#include "agent/context/slash_commands.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::context {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;
using testing::WorkspaceBuilder;

// Runs the body with the working directory at `dir`, so that a relative
// location a faulty resolution made would land inside the fixture.
class WorkingDirectory {
  public:
    // Members are initialised before the body runs, so saved_ already holds the old folder when
    // the process moves to dir. The working directory belongs to the whole process, which is why
    // it has to be put back.
    explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(saved_); }
    // A copy would hold the same saved_ and move the process back a second time when it is
    // destroyed.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    fs::path saved_;
};

// Each search starts again from the front and the loop ends when no marker is left, so root must
// not contain the marker itself. The 6 is the length of "{root}". With root /tmp/t, "  {root}/w
// \n" becomes "  /tmp/t/w \n": the blanks around it survive for the trimming case.
std::string fill_root(std::string text, const fs::path& root) {
    for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}"))
        text.replace(at, 6, root.string());
    return text;
}

// One variable's value, "{root}" standing for the fixture folder; none unsets it.
// By default only HOME is set, to the folder `p`.
struct Variables {
    std::optional<std::string> brackwen_home;
    std::optional<std::string> userprofile;
    // A row that gives {} for its variables keeps this default, so its user skills are looked for
    // below p.
    std::optional<std::string> home = "{root}/p";
    std::optional<std::string> codex_home;

    // The with_ and without_ functions leave their object untouched and return a changed copy, so
    // they chain on a temporary: Variables().without_home().with_codex_home("{root}/c") ends with
    // CODEX_HOME as the one variable set.
    Variables with_brackwen_home(std::string value) const { return with(&Variables::brackwen_home, value); }
    Variables with_userprofile(std::string value) const { return with(&Variables::userprofile, value); }
    Variables with_codex_home(std::string value) const { return with(&Variables::codex_home, value); }
    Variables without_home() const { return with(&Variables::home, std::nullopt); }

  private:
    // The pointer to member selects the field to replace, so one function serves all four
    // variables. An empty string is a value here and differs from none: the test sets the variable
    // to "" for the first and unsets it for the second.
    Variables with(std::optional<std::string> Variables::*member, std::optional<std::string> value) const {
        Variables copy = *this;
        copy.*member = std::move(value);
        return copy;
    }
};

// The table fills these fields by position, so a field added in the middle means editing every
// row.
struct SkillCase {
    const char* what;
    std::vector<std::string> folders;  // below the fixture folder
    std::vector<std::string> files;
    // The link path is taken below the fixture folder too. A target that the row does not create,
    // such as "nowhere", makes a dangling link.
    std::vector<std::pair<std::string, std::string>> links;  // link, target (below the fixture folder)
    Variables variables;
    std::optional<std::string> workspace;  // "{root}" stands for the fixture folder
    // Compared as a whole list, so the order counts, and a duplicate or an extra skill fails the
    // row.
    std::vector<std::string> skill_ids;    // the commands after the five built-ins
};

// Byte order puts capitals first: "A" is 0x41 and "a" is 0x61, so Beta sorts before alpha. Some
// rows plant decoys that must stay out of the result. With the working directory at the fixture
// folder, skills/stray is what an empty CODEX_HOME would reach if it were joined as a relative
// path, and .brackwen/skills/x is what a missing user directory would reach. Folders named
// "ignored" sit below p, which HOME names, and show that BRACKWEN_HOME or USERPROFILE took its
// place.
const SkillCase kSkillCases[] = {
    {"workspace subfolders in byte order, never a file",
     {"w/.ai/skills/b", "w/.ai/skills/A", "w/.ai/skills/a"},
     {"w/.ai/skills/c.md"},
     {},
     {},
     "{root}/w",
     {"workspace-skill:A", "workspace-skill:a", "workspace-skill:b"}},
    {"a plain file among the user skills is never listed",
     {"p/.brackwen/skills/real"},
     {"p/.brackwen/skills/c.md", "p/.codex/skills/notes.md"},
     {},
     {},
     std::nullopt,
     {"user-skill:real"}},
    {"a skills path that is a file gives nothing",
     {},
     {"w/.ai/skills", "p/.brackwen/skills"},
     {},
     {},
     "{root}/w",
     {}},
    {"one skill in the user folder and in CODEX_HOME is one user skill",
     {"p/.brackwen/skills/pdf", "c/skills/pdf"},
     {},
     {},
     Variables().with_codex_home("{root}/c"),
     std::nullopt,
     {"user-skill:pdf"}},
    {"an empty CODEX_HOME adds no location",
     {"skills/stray"},
     {},
     {},
     Variables().with_codex_home(""),
     std::nullopt,
     {}},
    {"a name in both groups gives two commands, the workspace one first",
     {"w/.ai/skills/review", "p/.brackwen/skills/review"},
     {},
     {},
     {},
     "{root}/w",
     {"workspace-skill:review", "user-skill:review"}},
    {"CODEX_HOME at the .codex folder beside the user directory",
     {"p/.codex/skills/x"},
     {},
     {},
     Variables().with_codex_home("{root}/p/.codex"),
     std::nullopt,
     {"user-skill:x"}},
    {"CODEX_HOME at the same folder written with a trailing slash",
     {"p/.codex/skills/x"},
     {},
     {},
     Variables().with_codex_home("{root}/p/./.codex/"),
     std::nullopt,
     {"user-skill:x"}},
    {"the three user locations merged in byte order",
     {"p/.brackwen/skills/zeta", "p/.codex/skills/Beta", "c/skills/alpha"},
     {},
     {},
     Variables().with_codex_home("{root}/c"),
     std::nullopt,
     {"user-skill:Beta", "user-skill:alpha", "user-skill:zeta"}},
    {"a link to a folder is a skill, a dangling link is not",
     {"target", "p/.brackwen/skills"},
     {},
     {{"p/.brackwen/skills/linked", "target"}, {"p/.brackwen/skills/dangling", "nowhere"}},
     {},
     std::nullopt,
     {"user-skill:linked"}},
    {"a name that is not UTF-8 is skipped",
     {"w/.ai/skills/bad\xFF", "w/.ai/skills/good", "p/.brackwen/skills/bad\xFF"},
     {},
     {},
     {},
     "{root}/w",
     {"workspace-skill:good"}},
    {"names with control characters are skipped",
     {"w/.ai/skills/evil\n- injected", "w/.ai/skills/tab\there", "w/.ai/skills/del\x7F",
      "w/.ai/skills/c1\xC2\x85", "w/.ai/skills/ok", "p/.brackwen/skills/line\nfeed",
      "p/.brackwen/skills/caf\xC3\xA9"},
     {},
     {},
     {},
     "{root}/w",
     {"workspace-skill:ok", "user-skill:caf\xC3\xA9"}},
    {"hidden folders are skills",
     {"p/.brackwen/skills/.install-skill-1"},
     {},
     {},
     {},
     std::nullopt,
     {"user-skill:.install-skill-1"}},
    {"no user directory: built-ins and workspace skills only",
     {"w/.ai/skills/a", ".brackwen/skills/x", ".codex/skills/y"},
     {},
     {},
     Variables().without_home(),
     "{root}/w",
     {"workspace-skill:a"}},
    {"no user directory: CODEX_HOME still counts",
     {"c/skills/x"},
     {},
     {},
     Variables().without_home().with_codex_home("{root}/c"),
     std::nullopt,
     {"user-skill:x"}},
    {"BRACKWEN_HOME's parent holds the .codex folder",
     {"x/home/skills/own", "x/.codex/skills/shared", "p/.codex/skills/ignored", "p/.brackwen/skills/ignored"},
     {},
     {},
     Variables().with_brackwen_home("{root}/x/home"),
     std::nullopt,
     {"user-skill:own", "user-skill:shared"}},
    {"USERPROFILE comes before HOME",
     {"u/.brackwen/skills/profile", "u/.codex/skills/codex", "p/.brackwen/skills/ignored"},
     {},
     {},
     Variables().with_userprofile("{root}/u"),
     std::nullopt,
     {"user-skill:codex", "user-skill:profile"}},
    {"a workspace path of blanks is absent", {"   /.ai/skills/x", ".ai/skills/y"}, {}, {}, {}, "   ", {}},
    {"a padded workspace path is trimmed",
     {"w/.ai/skills/a"},
     {},
     {},
     {},
     "  {root}/w \n",
     {"workspace-skill:a"}},
};

TEST(SkillDiscovery, SkillCommandsPerLayout) {
    for (const auto& c : kSkillCases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // canonical resolves links in the temporary path, so the values filled in for "{root}" and
        // the current folder name the same place in the same spelling.
        const fs::path root = fs::canonical(tmp.path());
        WorkspaceBuilder tree(root);
        for (const auto& folder : c.folders)
            tree.dir(folder + "/");
        for (const auto& file : c.files)
            tree.file(file, "x");
        // The target is made absolute because a relative one would be resolved from the folder
        // that holds the link, here p/.brackwen/skills, and "target" would not be found there.
        for (const auto& [link, target] : c.links)
            tree.symlink(link, root / target);

        // Every row sets or unsets all four variables below, so neither the caller's environment
        // nor the row before can decide a result.
        EnvGuard env;
        const std::pair<const char*, const std::optional<std::string>&> variables[] = {
            {"BRACKWEN_HOME", c.variables.brackwen_home},
            {"USERPROFILE", c.variables.userprofile},
            {"HOME", c.variables.home},
            {"CODEX_HOME", c.variables.codex_home},
        };
        for (const auto& [name, value] : variables) {
            if (value)
                env.set(name, fill_root(*value, root));
            else
                env.unset(name);
        }
        // Declared after tmp, so it is destroyed first and the process has left the fixture folder
        // before tmp goes away.
        const WorkingDirectory cwd(root);
        // Stays empty when the row has no workspace, which is a different input from the row whose
        // workspace is a string of blanks.
        std::optional<std::string> workspace;
        if (c.workspace) workspace = fill_root(*c.workspace, root);

        const auto list = builtin_slash_commands(workspace, true);
        // Rows that expect no skills compare two empty lists, so without this check they would
        // pass even if built-ins were missing.
        ASSERT_GE(list.size(), 5u);
        std::vector<std::string> ids;
        for (std::size_t i = 5; i < list.size(); ++i)
            ids.push_back(list[i].id);
        EXPECT_EQ(ids, c.skill_ids);
    }
}

// A folder named with a line feed would otherwise put its own lines into the
// editor context of every turn.
TEST(SkillDiscovery, ControlCharacterNamesStayOutOfTheEditorContext) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    // The second folder's name really contains a line feed. Printed as it is, it would end the
    // skills line and start a new one reading "- Injected line".
    WorkspaceBuilder(root).dir(".ai/skills/good/").dir(".ai/skills/bad\n- Injected line/");
    EXPECT_EQ(list_workspace_ai_dir(root), std::vector<std::string>{"good"});
    protocol::AiContextPayload context;
    context.workspace_path = root.string();
    const std::string text = build_editor_context(context, true);
    const auto at = text.find("- Workspace AI skills: good");
    // Must stop the test here: adding to npos below would wrap round and give a meaningless index.
    ASSERT_NE(at, std::string::npos) << text;
    // The line has to end right after "good". The search alone would also accept "good, bad",
    // since it matches a prefix of the line.
    const auto end = at + std::string_view("- Workspace AI skills: good").size();
    EXPECT_TRUE(end == text.size() || text[end] == '\n') << text;
    EXPECT_EQ(text.find("Injected"), std::string::npos) << text;
}

// Every build reads the folder again: a skill or guide written between two
// turns shows in the second one.
TEST(SkillDiscovery, EditorContextReadsTheNewestAgentFiles) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    WorkspaceBuilder tree(root);
    // The size in the context counts the line feed: "Old.\n" is 4 characters plus 1, hence 5 chars
    // below.
    tree.file("AGENTS.md", "Old.\n").dir(".ai/skills/first/");
    protocol::AiContextPayload context;
    context.workspace_path = root.string();
    const std::string before = build_editor_context(context, true);
    EXPECT_NE(before.find("- Workspace AGENTS.md: 5 chars"), std::string::npos) << before;
    EXPECT_NE(before.find("- Workspace AI skills: first"), std::string::npos) << before;

    // The same context object is used for both builds, so nothing in the input tells the second
    // one that the files changed. The new guide is 11 characters and a line feed, hence 12, and
    // "second" joins "first" in the same line.
    tree.file("AGENTS.md", "Newer text.\n").dir(".ai/skills/second/");
    const std::string after = build_editor_context(context, true);
    EXPECT_NE(after.find("- Workspace AGENTS.md: 12 chars"), std::string::npos) << after;
    EXPECT_NE(after.find("Newer text."), std::string::npos) << after;
    EXPECT_NE(after.find("- Workspace AI skills: first, second"), std::string::npos) << after;
}

}  // namespace
}  // namespace brackwen::context
