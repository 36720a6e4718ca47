#include "tools/pipewire/pipewire_graph.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>

#include "profile/profile_limits.h"

extern char** environ;

namespace {

using nlohmann::json;

constexpr int secondsAllowed = 5;

struct Ran {
    bool ok = false;  // started, ended in time with status 0
    std::string out;
};

// Runs argv (looked up on PATH) with standard input and error on /dev/null and gathers its
// standard output.
Ran runProgram(const std::vector<std::string>& argv) {
    Ran ran;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return ran;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return ran;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool late = false;
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long leftMs = secondsAllowed * 1000L - ((now.tv_sec - start.tv_sec) * 1000L +
                                                      (now.tv_nsec - start.tv_nsec) / 1000000L);
        if (leftMs <= 0) {
            late = true;
            break;
        }
        pollfd wait{pipeEnds[0], POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(leftMs)) < 0) break;
        std::array<char, 65536> chunk;
        const ssize_t got = read(pipeEnds[0], chunk.data(), chunk.size());
        if (got <= 0) break;
        ran.out.append(chunk.data(), static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    if (late) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ran.ok = !late && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ran;
}

const json* propsOf(const json& object) {
    const auto info = object.find("info");
    if (info == object.end() || !info->is_object()) return nullptr;
    const auto props = info->find("props");
    return props != info->end() && props->is_object() ? &*props : nullptr;
}

std::string textOf(const json& props, const char* key) {
    const auto it = props.find(key);
    return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isNode(const json& object) {
    return object.is_object() && object.value("type", "") == "PipeWire:Interface:Node";
}

// The filter-chain names its nodes' group "filter-chain-PID-MODULE".
int moduleOfGroup(const std::string& group) {
    const std::size_t dash = group.rfind('-');
    if (group.rfind("filter-chain-", 0) != 0 || dash == std::string::npos) return 0;
    try {
        return std::stoi(group.substr(dash + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

std::optional<PipewireGraph> PipewireGraph::read() {
    Ran ran = runProgram({"pw-dump"});
    if (!ran.ok || !json::accept(ran.out)) return std::nullopt;
    PipewireGraph graph;
    graph.dump = std::move(ran.out);
    return graph;
}

std::optional<PipewireGraph::Node> PipewireGraph::velomarNode() const {
    const json objects = json::parse(dump);
    if (!objects.is_array()) return std::nullopt;
    for (const json& object : objects) {
        const json* props = isNode(object) ? propsOf(object) : nullptr;
        if (!props || textOf(*props, "node.name") != velomarNodeName) continue;
        Node node;
        node.id = object.value("id", 0);
        node.moduleId = moduleOfGroup(textOf(*props, "node.group"));
        const json& params = object["info"]["params"];
        if (params.is_object() && params.contains("Props") && params["Props"].is_array()) {
            for (const json& set : params["Props"]) {
                if (!set.is_object() || !set.contains("params") || !set["params"].is_array())
                    continue;
                const json& values = set["params"];
                for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
                    if (!values[i].is_string() || !values[i + 1].is_number()) continue;
                    const std::string name = values[i].get<std::string>();
                    if (name == std::string("velomar:") + bypassControl)
                        node.bypassed = !(values[i + 1].get<double>() > 0);
                    else if (name.rfind("velomar:", 0) == 0)
                        node.controls.emplace_back(name.substr(8), values[i + 1].get<double>());
                }
            }
        }
        return node;
    }
    return std::nullopt;
}

std::vector<PipewireGraph::Sink> PipewireGraph::sinks() const {
    std::vector<Sink> found;
    const json objects = json::parse(dump);
    if (!objects.is_array()) return found;
    for (const json& object : objects) {
        const json* props = isNode(object) ? propsOf(object) : nullptr;
        if (!props || textOf(*props, "media.class") != "Audio/Sink" ||
            textOf(*props, "node.name") == velomarNodeName)
            continue;
        found.push_back(Sink{object.value("id", 0), textOf(*props, "node.name"),
                             textOf(*props, "node.description")});
    }
    return found;
}

std::vector<std::string> PipewireGraph::sinkPositions(const std::string& name) const {
    std::vector<std::string> positions;
    const json objects = json::parse(dump);
    if (!objects.is_array()) return positions;
    for (const json& object : objects) {
        const json* props = isNode(object) ? propsOf(object) : nullptr;
        if (!props || textOf(*props, "media.class") != "Audio/Sink" ||
            textOf(*props, "node.name") != name)
            continue;
        const json& params = object["info"]["params"];
        if (!params.is_object()) continue;
        for (const char* kind : {"Format", "EnumFormat"}) {
            if (!params.contains(kind) || !params[kind].is_array()) continue;
            for (const json& format : params[kind]) {
                if (!format.is_object() || !format.contains("position") ||
                    !format["position"].is_array())
                    continue;
                for (const json& position : format["position"])
                    if (position.is_string()) positions.push_back(position.get<std::string>());
                return positions;
            }
        }
    }
    return positions;
}

std::string PipewireGraph::defaultSink() const {
    const json objects = json::parse(dump);
    if (!objects.is_array()) return "";
    for (const json& object : objects) {
        if (!object.is_object() || object.value("type", "") != "PipeWire:Interface:Metadata" ||
            !object.contains("metadata") || !object["metadata"].is_array())
            continue;
        for (const json& entry : object["metadata"]) {
            if (!entry.is_object() || entry.value("key", "") != "default.audio.sink") continue;
            const json value = entry.contains("value") ? entry["value"] : json();
            // {"name": NODE}, or that as text where the metadata's type is not told.
            const json named = value.is_string() && json::accept(value.get<std::string>())
                                   ? json::parse(value.get<std::string>())
                                   : value;
            if (named.is_object() && named.contains("name") && named["name"].is_string())
                return named["name"].get<std::string>();
        }
    }
    return "";
}

bool PipewireGraph::setControls(int node, const ControlValues& values, std::string& why) {
    // Floats written as floats: the plugin's controls are float ports.
    std::string params = "{ params = [";
    for (const auto& [name, value] : values) {
        std::string number = shortestFloatText(static_cast<float>(value));
        if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
        params += " \"velomar:" + name + "\" " + number;
    }
    params += " ] }";
    if (runProgram({"pw-cli", "set-param", std::to_string(node), "Props", params}).ok) return true;
    why = "pw-cli could not set the controls of node " + std::to_string(node);
    return false;
}

bool PipewireGraph::destroy(int id, std::string& why) {
    if (runProgram({"pw-cli", "destroy", std::to_string(id)}).ok) return true;
    why = "pw-cli could not remove object " + std::to_string(id);
    return false;
}
