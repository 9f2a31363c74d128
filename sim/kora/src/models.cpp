#include "kora_sim/models.h"

namespace kora_sim {

const std::vector<Model>& ModelTable() {
  static const std::vector<Model> table = [] {
    const std::vector<int> aux5 = {34, 36, 38};
    const std::vector<int> aux4 = {34, 35, 36, 37, 38, 39};
    std::vector<Model> t = {
        {1, "KM-0217-001", 2, 1, 0, {}, -1, -1},  {2, "KM-0334-001", 3, 1, 0, {}, -1, -1},
        {3, "KM-0434-001", 4, 1, 0, {}, -1, -1},  {4, "KM-0334-002", 3, 2, 0, {}, -1, -1},
        {5, "KM-0517-A01", 5, 2, 0, aux5, 34, 0}, {6, "KM-0517-A02", 5, 2, 0, aux5, 34, 0},
        {7, "KM-0517-A03", 5, 2, 0, aux5, 34, 0}, {8, "KM-0434-002", 4, 2, 0, {}, -1, -1},
        {9, "KM-0434-A01", 4, 2, 0, aux4, -1, -1}, {10, "KM-0434-A02", 4, 2, 0, aux4, -1, -1},
        {11, "KM-0434-A03", 4, 2, 0, aux4, -1, -1}, {12, "KV-0217-2", 2, 2, 2, {}, -1, -1},
        {13, "KV-0217-3", 2, 2, 2, {}, -1, -1},   {14, "KV-0217-0", 2, 1, 2, {}, -1, -1},
        {15, "KV-0217-1", 2, 1, 2, {}, -1, -1},   {16, "KV-0334-1", 3, 1, 2, {}, -1, -1},
        {17, "KV-0334-2", 3, 2, 2, {}, -1, -1},   {18, "KV-0434-1", 4, 1, 2, {}, -1, -1},
        {19, "KV-0434-2", 4, 2, 2, {}, -1, -1},   {20, "KM-0217-301", 2, 3, 0, {}, -1, -1},
        {21, "KM-0217-302", 2, 3, 0, {}, -1, -1}, {22, "KM-0217-3V1", 2, 3, 1, {}, -1, -1},
        {23, "KM-0517-301", 5, 3, 0, {}, -1, -1}, {24, "KM-0517-3V1", 5, 3, 1, {}, -1, -1},
        {25, "KM-0434-301", 4, 3, 0, {}, -1, -1}, {26, "KM-0434-3V1", 4, 3, 1, {}, -1, -1},
    };
    return t;
  }();
  return table;
}

const Model* FindModelByRow(int row) {
  const auto& t = ModelTable();
  if (row < 1 || row > int(t.size())) return nullptr;
  return &t[size_t(row - 1)];
}

const Model* FindModelByPartNumber(std::string_view partNumber) {
  for (const Model& m : ModelTable()) {
    size_t n = m.partNumber.size();
    if (partNumber.size() < n) continue;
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
