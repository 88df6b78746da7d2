// What the host keeps of the running sidecar: the write end of its input pipe and the process,
// both behind one poisoning mutex. Filled by start_sidecar, emptied only by stop_sidecar.
#pragma once

#include <optional>

#include "guarded.hpp"
#include "sidecar_fd.hpp"
#include "sidecar_process.hpp"

struct SidecarSlots {
  std::optional<UniqueFd> stdin;
  std::optional<SidecarChild> child;
};

class SidecarState : public Guarded<SidecarSlots> {};
