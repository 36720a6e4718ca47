#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/pipewire/export_configuration.h"

// The running PipeWire as its own tools show it (pw-dump) and set it (pw-cli), for the user's
// PipeWire as the environment names it (XDG_RUNTIME_DIR, PIPEWIRE_REMOTE). Each program runs with
// its arguments as given, no shell between, and is ended when it takes more than a few seconds.
class PipewireGraph {
  public:
    // The graph as it is now; nothing when PipeWire does not answer (not running, or pw-dump
    // missing).
    static std::optional<PipewireGraph> read();

    struct Node {
        int id = 0;
        // The filter-chain module in the daemon that made it (an export of an earlier Velomar,
        // loaded into the daemon); 0 when it is not there.
        int daemonModule = 0;
        int clientProcess = 0;   // the process that holds it (Velomar's own client, or the daemon)
        ControlValues controls;  // the profile's: all but the bypass
        bool bypassed = false;
    };
    // The Velomar device's node with the plugin's control values, if it runs.
    std::optional<Node> velomarNode() const;
    // Every node of that name (an earlier export's in the daemon and the client's, while both run).
    std::vector<Node> velomarNodes() const;

    struct Sink {
        int id = 0;
        std::string name;         // node.name
        std::string description;  // node.description, as wpctl status lists it
    };
    // Every audio sink but Velomar's own.
    std::vector<Sink> sinks() const;
    // The channel positions of the sink with node.name name as its format lists them (FL FR ...);
    // none when there is no such sink or it lists none.
    std::vector<std::string> sinkPositions(const std::string& name) const;
    // The node.name of the default sink as the session manager names it; empty when none does.
    std::string defaultSink() const;

    // Sets node's plugin controls to values (its Props), as the plugin takes them while it plays.
    // False with why when pw-cli refused.
    static bool setControls(int node, const ControlValues& values, std::string& why);
    // Destroys the object id (a module: its nodes go with it).
    static bool destroy(int id, std::string& why);

  private:
    std::string dump;
};
