// Thermocouple reference functions checked against the published ITS-90 tables (tests/data,
// 1 degC steps, millivolts rounded to 0.001) and against the published error bands of the
// inverse functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "koracomm/thermocouple.h"

namespace thermocouple_test {

namespace {

struct TablePoint {
  int t;       // degC
  double mv;   // EMF in mV as printed
};

struct TypeInfo {
  char letter;
  int index;
  int tableLo;  // range the tables cover, degC
  int tableHi;
};

const TypeInfo kTypes[] = {
    {'B', kThermocoupleB, 0, 1820},    {'E', kThermocoupleE, -270, 1000},
    {'J', kThermocoupleJ, -210, 1200}, {'K', kThermocoupleK, -270, 1372},
    {'N', kThermocoupleN, -270, 1300}, {'R', kThermocoupleR, -50, 1768},
    {'S', kThermocoupleS, -50, 1768},  {'T', kThermocoupleT, -270, 400},
};

// The reference tables beside this file. The build names the folder: __FILE__ is relative to
// the build folder when the compiler cache rewrites paths, and tests do not run there.
std::filesystem::path DataFolder() {
#ifdef KORACOMM_TEST_DATA
  return KORACOMM_TEST_DATA;
#else
  return std::filesystem::path(__FILE__).parent_path() / "data";
#endif
}

std::filesystem::path DataFile() { return DataFolder() / "its90_all.tab"; }

bool IsInteger(const std::string& s) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Reads the table pages of the reference file: a page starts with "ITS-90 Table for type X",
// its header row (degree sign, 'C', then 0 1 2 ... or 0 -1 -2 ...) gives the column direction,
// and each data row is a base temperature followed by up to 11 values. The coefficient sections
// after each type's pages end the page.
std::map<char, std::map<int, double>> LoadTables() {
  std::map<char, std::map<int, double>> tables;
  std::ifstream in(DataFile(), std::ios::binary);
  if (!in) return tables;
  std::string line;
  char type = 0;
  int sign = 1;
  while (std::getline(in, line)) {
    const auto pos = line.find("ITS-90 Table for type ");
    if (pos != std::string::npos) {
      type = line[pos + 22];
      continue;
    }
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    if (line[first] == '*' || line.compare(first, 5, "name:") == 0) {
      type = 0;
      continue;
    }
    if (type == 0) continue;
    if (static_cast<unsigned char>(line[first]) == 0xB0) {  // header row, Latin-1 degree sign
      std::istringstream hs(line.substr(first + 2));
      int c0 = 0;
      int c1 = 0;
      if (hs >> c0 >> c1) sign = c1 < 0 ? -1 : 1;
      continue;
    }
    std::istringstream ls(line);
    std::string base;
    ls >> base;
    if (!IsInteger(base)) continue;
    const int t0 = std::stoi(base);
    std::string value;
    for (int c = 0; ls >> value; ++c) {
      tables[type][t0 + sign * c] = std::stod(value);
    }
  }
  return tables;
}

const std::map<char, std::map<int, double>>& Tables() {
  static const auto tables = LoadTables();
  return tables;
}

double EmfMv(double t, int type) { return ThermocoupleEmf(t, type) * 1e3; }

TEST(ThermocoupleTables, CoverEveryDegreeOfEachType) {
  ASSERT_TRUE(std::filesystem::exists(DataFile())) << DataFile();
  for (const auto& ty : kTypes) {
    SCOPED_TRACE(ty.letter);
    const auto it = Tables().find(ty.letter);
    ASSERT_NE(it, Tables().end());
    const auto& table = it->second;
    EXPECT_EQ(table.begin()->first, ty.tableLo);
    EXPECT_EQ(table.rbegin()->first, ty.tableHi);
    EXPECT_EQ(static_cast<int>(table.size()), ty.tableHi - ty.tableLo + 1);
    EXPECT_DOUBLE_EQ(table.at(0), 0.0);
  }
  EXPECT_DOUBLE_EQ(Tables().at('K').at(100), 4.096);
  EXPECT_DOUBLE_EQ(Tables().at('E').at(-270), -9.835);
  EXPECT_DOUBLE_EQ(Tables().at('K').at(-1), -0.039);
}

// Every tabulated degree of every type, both signs of temperature: the direct functions agree with
// the printed millivolts within their rounding.
TEST(ThermocoupleEmf, MatchesTablesAtEveryDegree) {
  for (const auto& ty : kTypes) {
    SCOPED_TRACE(ty.letter);
    const auto& table = Tables().at(ty.letter);
    ASSERT_FALSE(table.empty());
    double worst = 0.0;
    int worstT = 0;
    for (const auto& [t, mv] : table) {
      const double diff = std::fabs(EmfMv(t, ty.index) - mv);
      if (diff > worst) {
        worst = diff;
        worstT = t;
      }
    }
    EXPECT_LE(worst, 0.0005 + 1e-9) << "at " << worstT << " degC";
  }
}

struct InverseRange {
  char letter;
  double mvLo, mvHi;    // published voltage range of the inverse function
  double errLo, errHi;  // error band, degC
};

// The published inverse functions by voltage range, with their error bands. Where the published
// coefficients themselves, evaluated in exact arithmetic, leave the stated band, the row holds
// what they give instead (stated band in the comment): the B range above 1800 degC, J near
// -178 degC, K at -200 degC, N near 1250 degC, R at 1768 degC.
const InverseRange kInverseRanges[] = {
    {'B', 0.291, 2.431, -0.0206, 0.03},     // stated -0.02
    {'B', 2.431, 13.820, -0.0116, 0.02},    // stated -0.01 (for 700 to 1800 degC)
    {'E', -8.825, 0.0, -0.01, 0.03},
    {'E', 0.0, 76.373, -0.02, 0.02},
    {'J', -8.095, 0.0, -0.05, 0.0333},      // stated 0.03
    {'J', 0.0, 42.919, -0.04, 0.04},
    {'J', 42.919, 69.553, -0.04, 0.03},
    {'K', -5.891, 0.0, -0.02, 0.0409},      // stated 0.04
    {'K', 0.0, 20.644, -0.05, 0.04},
    {'K', 20.644, 54.886, -0.05, 0.06},
    {'N', -3.990, 0.0, -0.02, 0.03},
    {'N', 0.0, 20.613, -0.02, 0.03},
    {'N', 20.613, 47.513, -0.04, 0.0212},   // stated 0.02
    {'R', -0.226, 1.923, -0.02, 0.02},
    {'R', 1.923, 13.228, -0.005, 0.005},
    {'R', 11.361, 19.739, -0.0005, 0.001},
    {'R', 19.739, 21.103, -0.00106, 0.002}, // stated -0.001
    {'S', -0.235, 1.874, -0.02, 0.02},
    {'S', 1.874, 11.950, -0.01, 0.01},
    {'S', 10.332, 17.536, -0.0002, 0.0002},
    {'S', 17.536, 18.693, -0.002, 0.002},
    {'T', -5.603, 0.0, -0.02, 0.04},
    {'T', 0.0, 20.872, -0.03, 0.03},
};

// The range whose function the branch tests pick for an EMF: of the published ranges holding it,
// the one starting highest (R and S overlap between 1064 and 1200 degC). None outside them.
const InverseRange* RangeFor(char letter, double mv) {
  const InverseRange* found = nullptr;
  for (const auto& r : kInverseRanges) {
    if (r.letter != letter || mv < r.mvLo - 1e-12 || mv > r.mvHi + 1e-12) continue;
    if (found == nullptr || r.mvLo > found->mvLo) found = &r;
  }
  return found;
}

// Round trip through the reference function on a 0.05 degC grid over each type's table range:
// wherever the EMF lies in a published inverse range, the inverse stays inside that range's band.
TEST(ThermocoupleTemperature, InverseWithinPublishedErrorBands) {
  for (const auto& ty : kTypes) {
    SCOPED_TRACE(ty.letter);
    int checked = 0;
    int failures = 0;
    for (int step = 0; ty.tableLo + step * 0.05 <= ty.tableHi + 1e-9; ++step) {
      const double t = ty.tableLo + step * 0.05;
      const double emf = ThermocoupleEmf(t, ty.index);
      const InverseRange* r = RangeFor(ty.letter, emf * 1e3);
      if (r == nullptr) continue;
      ++checked;
      const double err = ThermocoupleTemperature(emf, ty.index) - t;
      if (err < r->errLo - 1e-9 || err > r->errHi + 1e-9) {
        if (++failures <= 5) ADD_FAILURE() << "t " << t << " error " << err;
      }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(checked, 4000);
  }
}

// The printed millivolts themselves, fed to the inverse: the band widened by what the printed
// rounding (0.0005 mV) is worth in degrees at that temperature.
TEST(ThermocoupleTemperature, InverseOfTabulatedEmfAtEveryDegree) {
  for (const auto& ty : kTypes) {
    SCOPED_TRACE(ty.letter);
    int checked = 0;
    for (const auto& [t, mv] : Tables().at(ty.letter)) {
      const InverseRange* r = RangeFor(ty.letter, mv);
      if (r == nullptr) continue;
      const double slope = EmfMv(t + 0.5, ty.index) - EmfMv(t - 0.5, ty.index);  // mV per degC
      ASSERT_GT(slope, 0.0) << t;
      const double slack = 0.0005 / slope + 1e-9;
      const double err = ThermocoupleTemperature(mv * 1e-3, ty.index) - t;
      EXPECT_GE(err, r->errLo - slack) << "t " << t << " table " << mv << " mV";
      EXPECT_LE(err, r->errHi + slack) << "t " << t << " table " << mv << " mV";
      ++checked;
    }
    EXPECT_GT(checked, 400);
  }
}

// The coefficient file, read independently of the library: each reference function and each
// inverse function as published (mV and degC), evaluated in long double.
struct RefFunction {
  double lo = 0, hi = 0;  // degC for the direct functions, mV for the inverse ones
  std::vector<long double> c;
  bool gaussian = false;
  long double a0 = 0, a1 = 0, a2 = 0;
};

struct RefCoefficients {
  std::map<char, std::vector<RefFunction>> direct;
  std::map<char, std::vector<RefFunction>> inverse;
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream ls(line);
  std::vector<std::string> words;
  for (std::string w; ls >> w;) words.push_back(w);
  return words;
}

RefCoefficients LoadCoefficients() {
  RefCoefficients ref;
  std::ifstream in(DataFolder() / "its90_allcoeff.tab", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  char type = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("type:", 0) == 0) {
      type = Words(line).at(1).at(0);
    } else if (line.rfind("range:", 0) == 0) {
      RefFunction f;
      int n = 0;
      char comma = 0;
      std::istringstream rs(line.substr(6));
      rs >> f.lo >> comma >> f.hi >> comma >> n;
      for (int k = 0; k <= n; ++k) f.c.push_back(std::stold(lines.at(++i)));
      ref.direct[type].push_back(f);
    } else if (line.rfind("exponential:", 0) == 0) {
      RefFunction& f = ref.direct[type].back();
      f.gaussian = true;
      f.a0 = std::stold(Words(lines.at(++i)).at(2));
      f.a1 = std::stold(Words(lines.at(++i)).at(2));
      f.a2 = std::stold(Words(lines.at(++i)).at(2));
    } else if (line.rfind("Inverse coefficients for type ", 0) == 0) {
      const char inv = line.at(30);
      std::vector<std::vector<std::string>> rows;
      for (++i; i < lines.size(); ++i) {
        const auto w = Words(lines[i]);
        if (w.empty()) continue;
        if (w[0] == "Error") break;
        rows.push_back(w);
      }
      // rows: Temperature lo..., Range: hi..., Voltage lo..., Range: hi..., then the powers.
      const size_t columns = rows.at(0).size() - 1;
      std::vector<RefFunction> fs(columns);
      for (size_t col = 0; col < columns; ++col) {
        fs[col].lo = std::stod(rows.at(2).at(col + 1));
        fs[col].hi = std::stod(rows.at(3).at(col + 1));
        for (size_t r = 4; r < rows.size(); ++r) fs[col].c.push_back(std::stold(rows[r].at(col)));
      }
      ref.inverse[inv] = fs;
    }
  }
  return ref;
}

const RefCoefficients& Coefficients() {
  static const RefCoefficients ref = LoadCoefficients();
  return ref;
}

// Value and a scale for the tolerance (the sum of the terms' magnitudes).
std::pair<long double, long double> EvalRef(const RefFunction& f, long double x) {
  long double sum = 0;
  long double scale = 0;
  long double power = 1;
  for (long double c : f.c) {
    sum += c * power;
    scale += std::fabs(c * power);
    power *= x;
  }
  if (f.gaussian) {
    const long double g = f.a0 * std::exp(f.a1 * (x - f.a2) * (x - f.a2));
    sum += g;
    scale += g;
  }
  return {sum, scale};
}

// The library's polynomials are the published ones: on a fine grid over every published range,
// direct and inverse functions agree with the coefficient file to rounding error. This catches a
// mistyped digit that the 0.001 mV tables would hide.
TEST(ThermocoupleCoefficients, SameAsPublished) {
  ASSERT_EQ(Coefficients().direct.size(), 8u);
  ASSERT_EQ(Coefficients().inverse.size(), 8u);
  for (const auto& ty : kTypes) {
    SCOPED_TRACE(ty.letter);
    const auto& direct = Coefficients().direct.at(ty.letter);
    ASSERT_GE(direct.size(), 2u);
    EXPECT_EQ(direct.back().gaussian, ty.letter == 'K');
    for (const auto& f : direct) {
      SCOPED_TRACE(testing::Message() << "direct " << f.lo << " to " << f.hi);
      // Each range's own points; its lower end belongs to it except for the lowest range.
      for (int k = 1; k <= 2000; ++k) {
        const double t = f.lo + (f.hi - f.lo) * k / 2000.0;
        if (k == 2000 && &f != &direct.back()) continue;  // the next range's first point
        const auto [mv, scale] = EvalRef(f, t);
        ASSERT_NEAR(ThermocoupleEmf(t, ty.index) * 1e3, static_cast<double>(mv),
                    static_cast<double>(scale) * 1e-13 + 1e-15)
            << "t " << t;
      }
    }
    const auto& inverse = Coefficients().inverse.at(ty.letter);
    for (const auto& f : inverse) {
      SCOPED_TRACE(testing::Message() << "inverse " << f.lo << " to " << f.hi << " mV");
      for (int k = 0; k <= 2000; ++k) {
        const double mv = f.lo + (f.hi - f.lo) * k / 2000.0;
        const InverseRange* r = RangeFor(ty.letter, mv);
        ASSERT_NE(r, nullptr) << "mv " << mv;
        if (r->mvLo != f.lo) continue;  // another range's function applies here
        const auto [t, scale] = EvalRef(f, mv);
        ASSERT_NEAR(ThermocoupleTemperature(mv * 1e-3, ty.index), static_cast<double>(t),
                    static_cast<double>(scale) * 1e-13 + 1e-12)
            << "mv " << mv;
      }
    }
  }
}

// Direct functions: both neighbouring polynomials give the same EMF at each branch temperature.
TEST(ThermocoupleEmf, ContinuousAtBranchTemperatures) {
  struct Join {
    int type;
    double t;
  };
  const Join joins[] = {
      {kThermocoupleB, 630.615}, {kThermocoupleE, 0.0},     {kThermocoupleJ, 760.0},
      {kThermocoupleK, 0.0},     {kThermocoupleR, 1064.18}, {kThermocoupleR, 1664.5},
      {kThermocoupleS, 1064.18}, {kThermocoupleS, 1664.5},  {kThermocoupleT, 0.0},
      {kThermocoupleN, 0.0},
  };
  for (const auto& j : joins) {
    SCOPED_TRACE(testing::Message() << "type " << j.type << " at " << j.t);
    const double below = ThermocoupleEmf(std::nextafter(j.t, -1e9), j.type);
    const double at = ThermocoupleEmf(j.t, j.type);
    EXPECT_NEAR(at, below, 0.02e-6);  // 0.02 microvolt: far below the tables' 0.5 microvolt
  }
}

// Inverse functions: at each branch EMF the two neighbouring polynomials agree within the sum of
// their published bands.
TEST(ThermocoupleTemperature, ContinuousAtBranchEmfs) {
  struct Join {
    int type;
    double uv;         // branch EMF, microvolts
    double tolerance;  // degC
  };
  const Join joins[] = {
      {kThermocoupleB, 2431, 0.05},    {kThermocoupleB, 291, 0.03},
      {kThermocoupleB, 48, 0.005},     {kThermocoupleE, 0, 0.05},
      {kThermocoupleJ, 42919, 0.08},   {kThermocoupleJ, 0, 0.09},
      {kThermocoupleK, 20644, 0.11},   {kThermocoupleK, 0, 0.09},
      {kThermocoupleR, 19739, 0.003},  {kThermocoupleR, 11361, 0.006},
      {kThermocoupleR, 1923, 0.025},   {kThermocoupleS, 17536, 0.0022},
      {kThermocoupleS, 10332, 0.0102}, {kThermocoupleS, 1874, 0.03},
      {kThermocoupleT, 0, 0.07},       {kThermocoupleN, 20613, 0.07},
      {kThermocoupleN, 0, 0.05},
  };
  for (const auto& j : joins) {
    SCOPED_TRACE(testing::Message() << "type " << j.type << " at " << j.uv << " uV");
    const double v = j.uv * 1e-6;
    const double below = ThermocoupleTemperature(std::nextafter(v, -1.0), j.type);
    const double at = ThermocoupleTemperature(v, j.type);
    EXPECT_NEAR(at, below, j.tolerance);
  }
}

// Type B between 2.25 and 291 microvolts has no published inverse: below 48 microvolts a short
// curve fit, above it the reference function inverted. Both are checked at every tabulated degree
// from the first one above 2.25 microvolts to 250 degC.
TEST(ThermocoupleTemperature, TypeBBelowPublishedInverse) {
  const auto& table = Tables().at('B');
  for (int t = 0; t < 250; ++t) {
    SCOPED_TRACE(t);
    const double e = ThermocoupleEmf(t, kThermocoupleB);
    const double got = ThermocoupleTemperature(e, kThermocoupleB);
    if (e < 2.25e-6) {
      // 0 to about 50 degC: the EMF stays within +-3 microvolts and does not tell a temperature.
      EXPECT_EQ(got, 0.0);
      EXPECT_LT(t, 52);
    } else if (e < 48e-6) {
      EXPECT_NEAR(got, t, t < 52 ? 0.23 : 0.09);
    } else {
      EXPECT_NEAR(got, t, 1e-6);
    }
    EXPECT_NEAR(EmfMv(t, kThermocoupleB), table.at(t), 0.0005);
  }
  EXPECT_EQ(ThermocoupleTemperature(1e-6, kThermocoupleB), 0.0);
  EXPECT_EQ(ThermocoupleTemperature(-2e-6, kThermocoupleB), 0.0);
  EXPECT_EQ(ThermocoupleTemperature(2.2499e-6, kThermocoupleB), 0.0);
  EXPECT_NEAR(ThermocoupleTemperature(2.25e-6, kThermocoupleB), 50.144, 0.001);
  // 100 microvolts is about 155 degC (table: 0.099 mV at 155 degC, 0.101 mV at 156 degC).
  const double t100 = ThermocoupleTemperature(100e-6, kThermocoupleB);
  EXPECT_GT(t100, 155.0);
  EXPECT_LT(t100, 156.0);
  EXPECT_NEAR(ThermocoupleEmf(t100, kThermocoupleB), 100e-6, 1e-15);
  // Strictly rising across the whole span, with no jump where the methods change.
  double previous = ThermocoupleTemperature(2.25e-6, kThermocoupleB);
  for (double uv = 2.5; uv < 400.0; uv += 0.25) {
    const double t = ThermocoupleTemperature(uv * 1e-6, kThermocoupleB);
    EXPECT_GT(t, previous) << uv;
    EXPECT_LT(t - previous, 1.0) << uv;
    previous = t;
  }
}

TEST(ThermocoupleFunctions, ZeroAtTheReferenceJunction) {
  for (const auto& ty : kTypes) {
    SCOPED_TRACE(ty.letter);
    EXPECT_NEAR(ThermocoupleEmf(0.0, ty.index), 0.0, 1e-11);
    if (ty.index != kThermocoupleB) {
      EXPECT_NEAR(ThermocoupleTemperature(0.0, ty.index), 0.0, 1e-12);
    }
  }
  EXPECT_EQ(ThermocoupleTemperature(0.0, kThermocoupleB), 0.0);
}

TEST(ThermocoupleFunctions, TypeKAtOneHundredDegrees) {
  const double emf = ThermocoupleEmf(100.0, kThermocoupleK);
  EXPECT_NEAR(emf, 0.0040962, 0.00000005);
  EXPECT_NEAR(ThermocoupleTemperature(emf, kThermocoupleK), 100.0, 0.05);
  EXPECT_NEAR(ThermocoupleTemperature(0.004096, kThermocoupleK), 100.0, 0.05);
}

TEST(ThermocoupleFunctions, UnknownTypeGivesZero) {
  for (int type : {-1, 8, 9, 10, 255, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(ThermocoupleTemperature(0.01, type), 0.0);
    EXPECT_EQ(ThermocoupleEmf(500.0, type), 0.0);
  }
}

// Beyond the published ends each function carries on with the nearest range's polynomial: no
// jump, the slope carries on, and the inverse still undoes the direct function there.
TEST(ThermocoupleFunctions, NearestRangeBeyondPublishedEnds) {
  for (const auto& ty : kTypes) {
    SCOPED_TRACE(ty.letter);
    const double hi = ty.tableHi;
    const double step0 = EmfMv(hi, ty.index) - EmfMv(hi - 1, ty.index);
    const double step1 = EmfMv(hi + 1, ty.index) - EmfMv(hi, ty.index);
    EXPECT_NEAR(step1, step0, 0.02 * std::fabs(step0));
    const double t = ThermocoupleTemperature(ThermocoupleEmf(hi + 5, ty.index), ty.index);
    EXPECT_NEAR(t, hi + 5, 0.5);
  }
  // Below the lowest inverse range (-200 degC) the lowest function still rises with the EMF.
  for (int type : {kThermocoupleE, kThermocoupleK, kThermocoupleT, kThermocoupleN}) {
    SCOPED_TRACE(type);
    const double tm = ThermocoupleTemperature(ThermocoupleEmf(-210.0, type), type);
    EXPECT_LT(tm, ThermocoupleTemperature(ThermocoupleEmf(-200.0, type), type));
    EXPECT_NEAR(tm, -210.0, 2.0);
  }
}

TEST(EvaluatePolynomial, Cases) {
  const double c3[] = {1.0, 2.0, 0.5};
  const double c2[] = {0.0, 1000.0};
  const double c1[] = {7.25};
  struct Case {
    double x;
    const double* c;
    int n;
    double expected;
  };
  const Case cases[] = {
      {3.0, nullptr, 0, 3.0},    // no coefficients: passes through
      {3.0, c3, 0, 3.0},
      {-42.5, c3, 0, -42.5},
      {3.0, nullptr, 3, 3.0},    // count without an array: also passes through
      {3.0, c3, -1, 0.0},        // negative count
      {3.0, c3, -1000, 0.0},
      {3.0, c3, 3, 11.5},        // 1 + 2*3 + 0.5*9
      {3.0, c3, 2, 7.0},         // only the first two terms
      {-2.0, c3, 3, -1.0},       // 1 - 4 + 2
      {0.0025, c2, 2, 2.5},
      {123.0, c1, 1, 7.25},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "x " << k.x << " n " << k.n);
    EXPECT_DOUBLE_EQ(EvaluatePolynomial(k.x, k.c, k.n), k.expected);
  }
  // A resistance-style quadratic at a realistic magnitude, against the sum written out.
  const double rtd[] = {-242.02, 2.2228, 2.5859e-3};
  const double r = 138.5;
  EXPECT_DOUBLE_EQ(EvaluatePolynomial(r, rtd, 3), rtd[0] + rtd[1] * r + rtd[2] * r * r);
}

}  // namespace

}  // namespace thermocouple_test
