// What the host keeps of the running sidecar: its input, written by a thread of its own, and the
// process, both behind one poisoning mutex. Filled by start_sidecar, emptied only by stop_sidecar.
#pragma once

#include <memory>
#include <optional>

#include "guarded.hpp"
#include "sidecar_input.hpp"
#include "sidecar_process.hpp"

struct SidecarSlots {
  std::unique_ptr<SidecarInput> input;
  std::optional<SidecarChild> child;
};

class SidecarState : public Guarded<SidecarSlots> {};
