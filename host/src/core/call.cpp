// A call as a command body sees it, and the check of its arguments against the row.
#include <utility>

#include "core/router.hpp"

namespace host {
namespace {

// Answers why `value` is not of `kind`, or nothing when it is; the kind `value` accepts any JSON.
// An unsigned node passes unsigned_integer, as does a signed one at zero or above, so 3 passes and
// -1 gets "expected a non-negative integer"; a number given for text reads "expected a string, got
// number".
std::optional<std::string> kind_problem(ArgKind kind, const Json& value) {
  switch (kind) {
    case ArgKind::text:
      if (value.is_string()) return std::nullopt;
      return "expected a string, got " + std::string(value.type_name());
    case ArgKind::unsigned_integer:
      if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0))
        return std::nullopt;
      return "expected a non-negative integer";
    case ArgKind::integer:
      if (value.is_number_integer()) return std::nullopt;
      return "expected an integer";
    case ArgKind::boolean:
      if (value.is_boolean()) return std::nullopt;
      return "expected a boolean";
    case ArgKind::object:
      if (value.is_object()) return std::nullopt;
      return "expected an object";
    case ArgKind::value:
      return std::nullopt;
  }
  return std::nullopt;
}

// The argument `name`, or null when it is absent or null.
const Json* present(const Json& args, const std::string& name) {
  auto it = args.find(name);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// The argument `name` held to `kind`, or null when it is absent or null.
const Json* checked(const Json& args, const std::string& name, ArgKind kind) {
  // Only a present value is held to the kind; the thrown ArgumentError reaches run_row, which
  // rejects the call with argument_error_text.
  const Json* value = present(args, name);
  if (value != nullptr) {
    if (auto problem = kind_problem(kind, *value)) throw ArgumentError{name, *problem};
  }
  return value;
}

}  // namespace

// For key `open` and an error on `path` with reason "missing required key" this reads: invalid
// args `path` for command `open`: missing required key.
std::string argument_error_text(const std::string& key, const ArgumentError& error) {
  return "invalid args `" + error.name + "` for command `" + key + "`: " + error.reason;
}

// Walks the row's declared arguments in order and answers the first failure only; keys the row
// does not declare are never looked at. A null counts as absent, so a required argument sent as
// null fails as missing. The kind is checked before the row's own check, so that check only sees
// values of the declared kind.
std::optional<ArgumentError> check_arguments(const Command& row, const Json& args) {
  for (const Arg& arg : row.args) {
    const Json* value = present(args, arg.name);
    if (value == nullptr) {
      if (arg.required) return ArgumentError{arg.name, "missing required key"};
      continue;
    }
    if (auto problem = kind_problem(arg.kind, *value)) return ArgumentError{arg.name, *problem};
    if (arg.check) {
      if (auto problem = arg.check(*value)) return ArgumentError{arg.name, *problem};
    }
  }
  return std::nullopt;
}

Call::Call(Invocation invocation, std::function<std::function<void(const Json&)>(std::uint64_t)> callbacks,
           std::shared_ptr<const std::atomic<bool>> ending)
    : invocation_(std::move(invocation)), callbacks_(std::move(callbacks)), ending_(std::move(ending)) {}

// The accessors trust the row's check; a body reading an argument its row does not declare gets
// an argument error rather than a wrong value.
std::string Call::text(const std::string& name) const {
  auto value = optional_text(name);
  if (!value) throw ArgumentError{name, "missing required key"};
  return *value;
}

std::optional<std::string> Call::optional_text(const std::string& name) const {
  const Json* value = checked(invocation_.args, name, ArgKind::text);
  if (value == nullptr) return std::nullopt;
  return value->get<std::string>();
}

std::uint64_t Call::unsigned_integer(const std::string& name) const {
  auto value = optional_unsigned(name);
  if (!value) throw ArgumentError{name, "missing required key"};
  return *value;
}

std::optional<std::uint64_t> Call::optional_unsigned(const std::string& name) const {
  const Json* value = checked(invocation_.args, name, ArgKind::unsigned_integer);
  if (value == nullptr) return std::nullopt;
  // The kind check already refused negatives, so the cast of a signed node cannot wrap.
  return value->is_number_unsigned() ? value->get<std::uint64_t>()
                                     : static_cast<std::uint64_t>(value->get<std::int64_t>());
}

std::optional<std::int64_t> Call::optional_integer(const std::string& name) const {
  const Json* value = checked(invocation_.args, name, ArgKind::integer);
  if (value == nullptr) return std::nullopt;
  return value->get<std::int64_t>();
}

bool Call::flag(const std::string& name) const {
  const Json* value = checked(invocation_.args, name, ArgKind::boolean);
  // Absent, null and false all read as false; a non-boolean throws.
  return value != nullptr && value->get<bool>();
}

const Json* Call::value(const std::string& name) const {
  // Unchecked and raw: unlike present, a JSON null comes back as a pointer to that null, not as
  // null.
  auto it = invocation_.args.find(name);
  return it == invocation_.args.end() ? nullptr : &*it;
}

std::function<void(const Json&)> Call::page_callback(std::uint64_t handler) const {
  // Without a callback factory, each handler gets a sender that drops its messages.
  if (!callbacks_) return [](const Json&) {};
  return callbacks_(handler);
}

// False when no flag was shared; otherwise the flag is read afresh on each call.
bool Call::ending() const { return ending_ && ending_->load(); }

}  // namespace host
