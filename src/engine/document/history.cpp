#include "engine/document/history.h"

#include <unordered_set>

#include <fmt/format.h>

namespace orvo::engine::document {

void PixelDelta::apply_forward(PaintedPixels& pixels) const {
  for (const Change& c : changes) {
    if (c.after) {
      pixels[c.layer_id] = c.after;
    } else {
      pixels.erase(c.layer_id);
    }
  }
}

void PixelDelta::apply_backward(PaintedPixels& pixels) const {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->before) {
      pixels[it->layer_id] = it->before;
    } else {
      pixels.erase(it->layer_id);
    }
  }
}

std::string_view HistoryEntry::kind() const {
  if (vectors) return "vectors";
  if (pixels) return "pixels";
  if (geometry) return "geometry";
  if (layers || groups) return "layer";
  return "tone";
}

void DocumentHistory::push(HistoryEntry entry) {
  entry.recorded_at = clock_ ? clock_() : std::nullopt;
  undo_.push_back(std::move(entry));
  redo_.clear();
  while (undo_.size() > kHistorySteps) evict_oldest();
}

namespace {

HistoryEntry base_entry(ParamsHandle before, ParamsHandle after, std::string label,
                        std::uint64_t revision) {
  HistoryEntry e;
  e.revision_text = fmt::format("{}", revision);
  e.label = std::move(label);
  e.revision = revision;
  e.params = {std::move(before), std::move(after)};
  return e;
}

}  // namespace

void DocumentHistory::push_parameters(ParamsHandle before, ParamsHandle after, std::string label,
                                      std::uint64_t revision) {
  push(base_entry(std::move(before), std::move(after), std::move(label), revision));
}

void DocumentHistory::push_layers(ParamsHandle params, StackHandle before, StackHandle after,
                                  std::string label, std::uint64_t revision) {
  HistoryEntry e = base_entry(params, params, std::move(label), revision);
  e.layers = BeforeAfter<StackHandle>{std::move(before), std::move(after)};
  push(std::move(e));
}

void DocumentHistory::push_layers_and_groups(ParamsHandle params,
                                             std::optional<BeforeAfter<StackHandle>> stacks,
                                             GroupsHandle groups_before, GroupsHandle groups_after,
                                             std::string label, std::uint64_t revision) {
  HistoryEntry e = base_entry(params, params, std::move(label), revision);
  e.layers = std::move(stacks);
  e.groups = BeforeAfter<GroupsHandle>{std::move(groups_before), std::move(groups_after)};
  push(std::move(e));
}

void DocumentHistory::push_geometry(ParamsHandle params, geometry::DevelopGeometry before,
                                    geometry::DevelopGeometry after, std::string label,
                                    std::uint64_t revision) {
  HistoryEntry e = base_entry(params, params, std::move(label), revision);
  e.geometry = BeforeAfter<geometry::DevelopGeometry>{std::move(before), std::move(after)};
  push(std::move(e));
}

void DocumentHistory::push_pixels(ParamsHandle params, PixelDeltaHandle delta, std::string label,
                                  std::uint64_t revision, std::uint64_t byte_bound) {
  HistoryEntry e = base_entry(params, params, std::move(label), revision);
  e.pixels = std::move(delta);
  push(std::move(e));
  while (undo_.size() >= 2 && retained_pixel_bytes() > byte_bound) evict_oldest();
}

void DocumentHistory::push_vectors(ParamsHandle params, VectorHandle before, VectorHandle after,
                                   std::string label, std::uint64_t revision) {
  HistoryEntry e = base_entry(params, params, std::move(label), revision);
  e.vectors = BeforeAfter<VectorHandle>{std::move(before), std::move(after)};
  push(std::move(e));
}

void DocumentHistory::evict_oldest() {
  if (undo_.empty()) return;
  boundary_ = undo_.front().revision_text;
  undo_.erase(undo_.begin());
}

std::uint64_t DocumentHistory::retained_pixel_bytes() const {
  std::unordered_set<const void*> seen;
  std::uint64_t total = 0;
  auto count = [&](const PixelBufferHandle& buffer) {
    if (buffer && seen.insert(buffer.get()).second) total += buffer->size();
  };
  for (const auto* list : {&undo_, &redo_}) {
    for (const HistoryEntry& e : *list) {
      if (!e.pixels) continue;
      for (const PixelDelta::Change& c : e.pixels->changes) {
        count(c.before);
        count(c.after);
      }
    }
  }
  return total;
}

HistoryRows DocumentHistory::rows() const {
  HistoryRows out;
  out.rows.push_back(HistoryRow{std::nullopt, boundary_, "boundary", "boundary"});
  auto row = [](const HistoryEntry& e) {
    return HistoryRow{e.recorded_at, e.revision_text, e.label, std::string(e.kind())};
  };
  for (const HistoryEntry& e : undo_) out.rows.push_back(row(e));
  for (auto it = redo_.rbegin(); it != redo_.rend(); ++it) out.rows.push_back(row(*it));
  out.cursor_index = undo_.size();
  out.cursor_entry_id = out.rows[out.cursor_index].entry_id;
  return out;
}

const HistoryEntry& DocumentHistory::move_to_redo() {
  redo_.push_back(std::move(undo_.back()));
  undo_.pop_back();
  return redo_.back();
}

const HistoryEntry& DocumentHistory::move_to_undo() {
  undo_.push_back(std::move(redo_.back()));
  redo_.pop_back();
  return undo_.back();
}

}  // namespace orvo::engine::document
