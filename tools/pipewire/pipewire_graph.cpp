/*
 * Takes one snapshot of PipeWire's objects from pw-dump and answers questions about nodes, sinks
 * and the default device from it. read keeps the output as text and each query parses it anew, so
 * all answers from one PipewireGraph describe the same moment. setControls and destroy act on the
 * running PipeWire through pw-cli and leave an existing snapshot as it was; their effect shows
 * only after another read.
 */
#include "tools/pipewire/pipewire_graph.h"

#include <nlohmann/json.hpp>

#include "profile/profile_limits.h"
#include "tools/pipewire/run_program.h"

namespace {

using nlohmann::json;

// The pointer leads into object and is valid only while the parsed document lives. It is null when
// info or props is missing or not an object.
const json* propsOf(const json& object) {
    const auto info = object.find("info");
    if (info == object.end() || !info->is_object()) return nullptr;
    const auto props = info->find("props");
    return props != info->end() && props->is_object() ? &*props : nullptr;
}

// A value of another type is treated like a missing one and gives an empty text.
std::string textOf(const json& props, const char* key) {
    const auto it = props.find(key);
    return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isNode(const json& object) {
    // The type check must come first, because value() throws on anything but an object.
    return object.is_object() && object.value("type", "") == "PipeWire:Interface:Node";
}

// The filter-chain names its nodes' group "filter-chain-PID-MODULE", MODULE being the module's
// id in the process that loaded it (the daemon's, or a client's own).
int moduleOfGroup(const std::string& group) {
    const std::size_t dash = group.rfind('-');
    // rfind from position 0 tests only the start of the text. For "filter-chain-1234-57" the last
    // dash leaves "57", so the module is 57.
    if (group.rfind("filter-chain-", 0) != 0 || dash == std::string::npos) return 0;
    try {
        // stoi throws when no digit follows the dash or the number is too large; both end as 0,
        // which callers take as no module.
        return std::stoi(group.substr(dash + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

const json* objectWithId(const json& objects, int id) {
    // The default -1 keeps an object without an id from matching the ids looked up here. The
    // returned pointer leads into objects.
    for (const json& object : objects)
        if (object.is_object() && object.value("id", -1) == id) return &object;
    return nullptr;
}

// The module id when the daemon holds, under it, a filter-chain module that makes Velomar's node
// (the group names a client's own module by the same kind of number, which in the daemon may be
// any other module); 0 otherwise.
int daemonModuleOf(const json& objects, int module) {
    // 0 stands for no module and is not looked up.
    const json* object = module > 0 ? objectWithId(objects, module) : nullptr;
    if (!object || object->value("type", "") != "PipeWire:Interface:Module") return 0;
    const json& info = (*object)["info"];
    if (!info.is_object() || info.value("name", "") != "libpipewire-module-filter-chain") return 0;
    const auto args = info.find("args");
    // The arguments are one text, searched for the node name with its quotes. The closing quote
    // matters: the playback node's name only adds .output to this one and would match without it.
    const bool ours = args != info.end() && args->is_string() &&
                      args->get<std::string>().find(std::string("\"") + velomarNodeName + "\"") !=
                          std::string::npos;
    return ours ? module : 0;
}

// The process of the client with id client, as PipeWire took it from its socket.
int processOfClient(const json& objects, int client) {
    // 0 means the process is not known: no such object, an object of another type, or no whole
    // number in its properties.
    const json* object = objectWithId(objects, client);
    if (!object || object->value("type", "") != "PipeWire:Interface:Client") return 0;
    const json* props = propsOf(*object);
    if (!props) return 0;
    const auto pid = props->find("pipewire.sec.pid");
    return pid != props->end() && pid->is_number_integer() ? pid->get<int>() : 0;
}

}  // namespace

std::optional<PipewireGraph> PipewireGraph::read() {
    ProgramRun ran = runProgram({"pw-dump"});
    // Checking the syntax once here is what lets the queries parse dump without handling errors.
    // pw-dump failing or printing something else gives no graph at all.
    if (!ran.ok || !json::accept(ran.out)) return std::nullopt;
    PipewireGraph graph;
    graph.dump = std::move(ran.out);
    return graph;
}

std::vector<PipewireGraph::Node> PipewireGraph::velomarNodes() const {
    std::vector<Node> found;
    const json objects = json::parse(dump);
    if (!objects.is_array()) return found;
    for (const json& object : objects) {
        const json* props = isNode(object) ? propsOf(object) : nullptr;
        // The whole name must match, so the chain's playback node, whose name ends in .output, is
        // not listed.
        if (!props || textOf(*props, "node.name") != velomarNodeName) continue;
        Node node;
        node.id = object.value("id", 0);
        // Stays 0 when the chain runs in a client of its own, unless the daemon has a matching
        // filter-chain module under the same number.
        node.daemonModule = daemonModuleOf(objects, moduleOfGroup(textOf(*props, "node.group")));
        if (const auto client = props->find("client.id");
            client != props->end() && client->is_number_integer())
            node.clientProcess = processOfClient(objects, client->get<int>());
        const json& params = object["info"]["params"];
        if (params.is_object() && params.contains("Props") && params["Props"].is_array()) {
            // Props may hold several sets; one without a params list is passed over.
            for (const json& set : params["Props"]) {
                if (!set.is_object() || !set.contains("params") || !set["params"].is_array())
                    continue;
                const json& values = set["params"];
                // params is a flat list in which names and values alternate, hence the step of
                // two. A last name without a value is ignored.
                for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
                    if (!values[i].is_string() || !values[i + 1].is_number()) continue;
                    const std::string name = values[i].get<std::string>();
                    // The bypass control goes into its own field, so controls can be compared with
                    // the list from controlValues.
                    if (name == std::string("velomar:") + bypassControl)
                        node.bypassed = !(values[i + 1].get<double>() > 0);
                    else if (name.rfind("velomar:", 0) == 0)
                        node.controls.emplace_back(name.substr(8), values[i + 1].get<double>());
                }
            }
        }
        found.push_back(std::move(node));
    }
    return found;
}

std::optional<PipewireGraph::Node> PipewireGraph::velomarNode() const {
    std::vector<Node> nodes = velomarNodes();
    // With several such nodes the first in pw-dump's order is used.
    if (nodes.empty()) return std::nullopt;
    return std::move(nodes.front());
}

std::vector<PipewireGraph::Sink> PipewireGraph::sinks() const {
    std::vector<Sink> found;
    const json objects = json::parse(dump);
    if (!objects.is_array()) return found;
    for (const json& object : objects) {
        const json* props = isNode(object) ? propsOf(object) : nullptr;
        // Velomar's own device is a sink as well and is left out, so the list holds only the
        // others.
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
        // Format is what the sink uses now and EnumFormat what it could use, so the current one is
        // asked first and the other serves when it gives no positions.
        for (const char* kind : {"Format", "EnumFormat"}) {
            if (!params.contains(kind) || !params[kind].is_array()) continue;
            for (const json& format : params[kind]) {
                if (!format.is_object() || !format.contains("position") ||
                    !format["position"].is_array())
                    continue;
                for (const json& position : format["position"])
                    if (position.is_string()) positions.push_back(position.get<std::string>());
                // The first format with a position list decides. Going on would append the
                // channels of further formats to the same result.
                return positions;
            }
        }
    }
    // Empty when no sink has this name or none of its formats lists positions.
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
            // A missing value becomes null, which fails the object test below, and the search goes
            // on with the next entry.
            const json value = entry.contains("value") ? entry["value"] : json();
            // {"name": NODE}, or that as text where the metadata's type is not told.
            const json named = value.is_string() && json::accept(value.get<std::string>())
                                   ? json::parse(value.get<std::string>())
                                   : value;
            if (named.is_object() && named.contains("name") && named["name"].is_string())
                return named["name"].get<std::string>();
        }
    }
    // An empty name means that no default is known.
    return "";
}

bool PipewireGraph::setControls(int node, const ControlValues& values, std::string& why) {
    // Floats written as floats: the plugin's controls are float ports.
    std::string params = "{ params = [";
    // Builds a text such as { params = [ "velomar:form" 1.0 "velomar:age" 18.0 ] }, with the same
    // prefix that velomarNodes strips when it reads the values back.
    for (const auto& [name, value] : values) {
        std::string number = shortestFloatText(static_cast<float>(value));
        // A whole number gets a decimal part, so 20 becomes 20.0. Text with a point or an exponent
        // is left alone, and the n covers nan and inf.
        if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
        params += " \"velomar:" + name + "\" " + number;
    }
    params += " ] }";
    // why is written only on failure, so a caller's earlier text survives a success.
    if (runProgram({"pw-cli", "set-param", std::to_string(node), "Props", params}).ok) return true;
    why = "pw-cli could not set the controls of node " + std::to_string(node);
    return false;
}

// id is the number of an object in the running PipeWire, so it should come from a recent read.
bool PipewireGraph::destroy(int id, std::string& why) {
    if (runProgram({"pw-cli", "destroy", std::to_string(id)}).ok) return true;
    why = "pw-cli could not remove object " + std::to_string(id);
    return false;
}
