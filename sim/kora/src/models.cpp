/*
 * Holds the table of module models and derives channel numbers and full part numbers from a row.
 * Lookups return pointers into one static table, which stay valid for the rest of the program.
 */
#include "kora_sim/models.h"

namespace kora_sim {

const std::vector<Model>& ModelTable() {
  static const std::vector<Model> table = [] {
    const std::vector<int> aux5 = {34, 36, 38};
    const std::vector<int> aux4 = {34, 35, 36, 37, 38, 39};
    std::vector<Model> t = {
#define KORA_MODEL(row, part, type, generation, acquisition, aux, batteryChannel, batteryIndex) \
  {row, part, type, generation, acquisition, aux, batteryChannel, batteryIndex},
#include "model_table.inc"
#undef KORA_MODEL
    };
    return t;
  }();
  return table;
}

const Model* FindModelByRow(int row) {
  const auto& t = ModelTable();
  if (row < 1 || row > int(t.size())) return nullptr;
  // Rows count from 1 and are found by position, so the table must be kept in row order.
  return &t[size_t(row - 1)];
}

const Model* FindModelByPartNumber(std::string_view partNumber) {
  for (const Model& m : ModelTable()) {
    size_t n = m.partNumber.size();
    if (partNumber.size() < n) continue;
    // Eleven characters make a complete number that must match exactly; a shorter entry matches as
    // a prefix. The first hit wins, so table order matters where prefixes overlap.
    if (n == 11 && partNumber.size() != 11) continue;
    if (partNumber.substr(0, n) == m.partNumber) return &m;
  }
  return nullptr;
}

std::string Model::FullPartNumber() const {
  std::string s(partNumber);
  if (IsPrefixRow()) s += "01";
  return s;
}

int Model::LogicalChannels() const {
  switch (deviceType) {
    case 2: return 17;
    case 3: return 34;
    case 4: return 34;
    case 5: return 17;
    default: return 9;
  }
}

int Model::PhysicalChannels() const {
  switch (deviceType) {
    case 2: return 10;
    case 3: return 17;
    case 4: return 34;
    case 5: return 17;
    default: return 5;
  }
}

int Model::ColdJunctionChannel() const {
  if (deviceType == 2) return generation == 1 ? 0 : 18;
  return 34;
}

// Even channels come first, then odd ones, leaving out the cold junction channel: 0 for type 2 of
// generation 1, 18 for other type 2 models, 34 otherwise, which is why the last list jumps from 33
// to 35.
std::vector<int> Model::PinMap() const {
  std::vector<int> map;
  if (deviceType == 2 && generation == 1) {
    for (int c = 2; c <= 18; c += 2) map.push_back(c);
    for (int c = 1; c <= 17; c += 2) map.push_back(c);
  } else if (deviceType == 2) {
    for (int c = 0; c <= 16; c += 2) map.push_back(c);
    for (int c = 1; c <= 15; c += 2) map.push_back(c);
  } else {
    for (int c = 0; c <= 32; c += 2) map.push_back(c);
    for (int c = 1; c <= 33; c += 2) map.push_back(c);
    map.push_back(35);
  }
  return map;
}

}  // namespace kora_sim
