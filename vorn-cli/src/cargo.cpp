#include "vorn-cli/src/cargo.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "vorn-cli/src/process.hpp"

namespace vorn::cli {

namespace fs = std::filesystem;

namespace {

// Crates of Vorn itself: they carry the macros, they do not use them.
bool is_vorn_itself(std::string_view name) {
    return name == "vorn" || name == "vorn-macros" || name == "vorn-sys" || name == "cargo-vorn";
}

CliResult<std::string> cargo_output(std::vector<std::string> args, std::string_view what) {
    Command command{cargo_program(), std::move(args)};
    VORN_TRY(Finished done, run(command));
    if (!done.success()) {
        CliError failure = error(fmt::format("`cargo {}` failed ({})", what, done.describe()));
        failure.details = std::move(done.err);
        return fail(std::move(failure));
    }
    return std::move(done.out);
}

}  // namespace

const Package* Workspace::member(const fs::path& manifest) const {
    std::error_code ec;
    for (const Package& package : members)
        if (package.manifest_path == manifest || fs::equivalent(package.manifest_path, manifest, ec))
            return &package;
    return nullptr;
}

std::string cargo_program() {
    const char* cargo = std::getenv("CARGO");
    return cargo && *cargo ? cargo : "cargo";
}

CliResult<Workspace> parse_metadata(std::string_view text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    auto invalid = [] { return fail(error("invalid `cargo metadata` output")); };
    if (json.is_discarded() || !json.is_object()) return invalid();
    const auto root = json.find("workspace_root");
    const auto target = json.find("target_directory");
    const auto packages = json.find("packages");
    const auto members = json.find("workspace_members");
    if (root == json.end() || !root->is_string() || target == json.end() || !target->is_string() ||
        packages == json.end() || !packages->is_array() || members == json.end() || !members->is_array())
        return invalid();

    Workspace workspace;
    workspace.root = root->get<std::string>();
    workspace.target_dir = target->get<std::string>();
    for (const auto& package : *packages) {
        if (!package.is_object()) return invalid();
        const auto name = package.find("name");
        const auto id = package.find("id");
        const auto version = package.find("version");
        const auto manifest = package.find("manifest_path");
        const auto dependencies = package.find("dependencies");
        if (name == package.end() || !name->is_string() || id == package.end() || !id->is_string() ||
            version == package.end() || !version->is_string() || manifest == package.end() ||
            !manifest->is_string())
            return invalid();
        bool member = false;
        for (const auto& m : *members) member = member || (m.is_string() && m == *id);
        if (!member) continue;

        Package p;
        p.name = name->get<std::string>();
        // Package ids of path packages ("path+file:///...#name@1.0.0") are
        // specs `-p` accepts; older forms are not, `name@version` is.
        p.id = id->get<std::string>();
        if (p.id.rfind("path+", 0) != 0) p.id = p.name + "@" + version->get<std::string>();
        p.manifest_path = manifest->get<std::string>();
        if (dependencies != package.end() && dependencies->is_array() && !is_vorn_itself(p.name))
            for (const auto& dependency : *dependencies)
                if (dependency.is_object() && dependency.contains("name") && dependency["name"].is_string()) {
                    const auto dep = dependency["name"].get<std::string>();
                    p.uses_vorn = p.uses_vorn || dep == "vorn" || dep == "vorn-macros";
                }
        workspace.members.push_back(std::move(p));
    }
    return workspace;
}

CliResult<Workspace> load_workspace() {
    VORN_TRY(std::string out, cargo_output({"metadata", "--format-version=1", "--no-deps"}, "metadata"));
    return parse_metadata(out);
}

CliResult<fs::path> locate_manifest() {
    VORN_TRY(std::string out,
             cargo_output({"locate-project", "--message-format", "plain"}, "locate-project"));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) return fail(error("`cargo locate-project` printed no manifest path"));
    return fs::path(out);
}

}  // namespace vorn::cli
