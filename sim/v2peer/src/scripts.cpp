/*
 * Plays the handheld's part of each transfer against the PC, one packet and one answer at a time.
 * A script encodes a record with the Encode functions, wraps it with Packet and passes it to a
 * Runner, which sends it, waits for the answer and checks it as a status word or through a Decode
 * function. The first failure ends the script, and its text and the answers so far stay in the
 * outcome. Retrieve scripts push records to the PC; Download scripts first ask for a summary, and
 * where it holds a count, that decides how many requests follow. Each script ends with Finish,
 * which sends the final status.
 */
#include "v2peer/scripts.h"

namespace v2peer {

namespace {

// Kinds of the handheld's packets and of the PC's replies.
enum : uint32_t {
  // Opens each of the downloads. The reply kind differs by operation: 0 for a wafer, 19 for a
  // calibration, 15 for users, 13 for systems and 17 for a test definition.
  kSummaryRequest = 0,
  kWaferDetailsRequest = 1,
  kSensorRequest = 2,
  kDataSpecKind = 11,
  kDataItemKind = 12,
  kSystemRequest = 13,
  kUserRequest = 14,
  kTestDefinitionRequest = 15,
  kTestResultsHeader = 16,
  kTestResultKind = 17,
  kWaferSpecKind = 18,
  kSensorKind = 19,
  kUserListHeader = 20,
  kUserKind = 21,
  kCalCheckHeader = 22,
  kCalCheckKind = 23,
  kCalibrationItemRequest = 24,
};
// A separate numbering from the requests above: 14 asks for a user when the handheld sends it, but
// marks a system when the PC replies.
enum : uint32_t {
  kReplyWaferSummary = 0,
  kReplyWaferDetails = 1,
  kReplySensor = 2,
  kReplySystemCount = 13,
  kReplySystem = 14,
  kReplyUserCount = 15,
  kReplyUser = 16,
  kReplyTestName = 17,
  kReplyTestDefinition = 18,
  kReplyCalibrationSummary = 19,
  kReplyCalibrationItem = 20,
};

// These two words are fields of their own, so fieldEnds begins with 4 and 8 and the record proper
// starts at offset 8.
PayloadBuilder Data(uint32_t kind) {
  PayloadBuilder b;
  b.U32(0).U32(kind);
  return b;
}

// Must keep the same order and widths as ReadSensorFields. With one-letter name and type and no
// coefficients it adds 6 + 6 + 16 + 12 + 8 + 4 + 1 + 4 = 57 bytes, then 8 for each coefficient.
void PutSensorFields(PayloadBuilder& b, const Sensor& s) {
  b.Str(s.name).Str(s.type).F64(s.radius).F64(s.theta).I32(s.thetaText).I32(s.pin).I32(s.method);
  b.F64(s.offsetVolts).I32(s.gain).Bool(s.acquire).U32(uint32_t(s.coefficients.size()));
  for (double c : s.coefficients) b.F64(c);
}

Sensor ReadSensorFields(PayloadReader& r) {
  Sensor s;
  s.name = r.Str();
  s.type = r.Str();
  s.radius = r.F64();
  s.theta = r.F64();
  s.thetaText = r.I32();
  s.pin = r.I32();
  s.method = r.I32();
  s.offsetVolts = r.F64();
  s.gain = r.I32();
  s.acquire = r.Bool();
  const uint32_t k = r.U32();
  // Testing ok() stops the loop at the first coefficient that does not fit, so a wrong count in a
  // short payload cannot run for billions of rounds. The other counted loops below rely on the
  // same test.
  for (uint32_t i = 0; i < k && r.ok(); ++i) s.coefficients.push_back(r.F64());
  return s;
}

// A reply of kind `kind` read whole by `read`; nullopt for anything else.
template <typename T, typename Read>
std::optional<T> Reply(const std::vector<uint8_t>& p, uint32_t kind, Read read) {
  PayloadReader r(p);
  // A failed read gives 0, which is also the kind of the wafer summary, so the value alone would
  // let an empty payload through.
  if (r.U32() != kind || !r.ok()) return std::nullopt;
  T value = read(r);
  // Catches both a record cut short, since ok() is then false, and one with bytes left over. The
  // read functions can therefore ignore failures and return half-filled values.
  if (!r.AtEnd()) return std::nullopt;
  return value;
}

// nullopt here is a valid value meaning no restriction, not an error; a count of 0 gives an empty
// list instead. If the count cannot be read, the list is empty and Reply rejects the whole
// payload.
std::optional<std::vector<std::string>> ReadTextList(PayloadReader& r) {
  const uint32_t n = r.U32();
  if (n == 0xFFFFFFFF) return std::nullopt;
  std::vector<std::string> list;
  for (uint32_t i = 0; i < n && r.ok(); ++i) list.push_back(r.Str());
  return list;
}

// Carries one script from packet to packet: it numbers them, applies the faults and writes the
// result into the outcome. It keeps references to the peer, the options and the outcome, so all
// three must outlive it. After a failure the script has to return, since nothing here blocks a
// further Exchange.
class Runner {
 public:
  Runner(Peer& peer, const ScriptOptions& options, ScriptOutcome& outcome)
      : peer_(peer), o_(options), out_(outcome) {}

  // Sends one packet and returns the PC's answer; nullopt (with the failure said) when the script
  // stops, the line is gone, the PC says nothing or cancels.
  std::optional<PcPacket> Exchange(HandheldPacket p) {
    // Tested before sending: stopAfter = 2 lets packets 0 and 1 out and stops at the third call.
    // The final status counts as a packet too.
    if (sent_ >= o_.stopAfter) {
      if (o_.hangUpAtStop) peer_.HangUp();
      return Fail(o_.hangUpAtStop ? "hung up as asked" : "fell silent as asked");
    }
    // p is this call's own copy, so shaping it leaves the records of the caller untouched.
    if (o_.shape) o_.shape(p, sent_);
    // Counted before the send, which is why the messages below use sent_ - 1 for the number that
    // shape saw.
    ++sent_;
    if (!peer_.Send(p)) return Fail("the line is gone");
    auto answer = peer_.Await(o_.answerTimeoutMs);
    if (!answer) return Fail("no answer from the PC to packet " + std::to_string(sent_ - 1));
    // Stored before any check, so a cancel or an unexpected answer can still be examined in the
    // outcome.
    out_.answers.push_back(*answer);
    // Tested here for both kinds of expectation, so a cancel is reported as such and not as a
    // wrong status or a reply that does not decode.
    if (answer->StatusWord() == kCancel) return Fail("the PC cancelled at packet " + std::to_string(sent_ - 1));
    return answer;
  }

  bool ExpectStatus(const HandheldPacket& p, uint32_t word) {
    auto answer = Exchange(p);
    if (!answer) return false;
    // A record reply has no status word, and an empty optional differs from any word, so it fails
    // here as well.
    if (answer->StatusWord() != word) {
      Fail("packet " + std::to_string(sent_ - 1) + " answered with something other than status " + std::to_string(word));
      return false;
    }
    return true;
  }

  template <typename T>
  std::optional<T> ExpectReply(const HandheldPacket& p, std::optional<T> (*decode)(const std::vector<uint8_t>&)) {
    auto answer = Exchange(p);
    if (!answer) return std::nullopt;
    // The decoder gets the whole payload, the kind word included, and checks that word itself.
    auto value = decode(answer->payload);
    if (!value) Fail("packet " + std::to_string(sent_ - 1) + " answered with a reply that does not decode");
    return value;
  }

  // The one place that sets completed. The PC must answer the closing status with 3, not with the
  // 8 or 11 that acknowledge records and data items.
  void Finish() {
    if (ExpectStatus(HandheldPacket::Status(o_.finalStatus), kAckStatus)) out_.completed = true;
  }

 private:
  // Keeps the first reason and ignores later ones. Returning nullopt_t lets Exchange fail and
  // return in one statement.
  std::nullopt_t Fail(const std::string& what) {
    if (out_.failure.empty()) out_.failure = what;
    return std::nullopt;
  }

  Peer& peer_;
  const ScriptOptions& o_;
  ScriptOutcome& out_;
  size_t sent_ = 0;
};

// For payloads that already begin with class and kind, as those from the Encode functions do;
// HandheldPacket::Data would put these two words in front a second time.
HandheldPacket Packet(const PayloadBuilder& b, uint32_t sequence = 0) {
  HandheldPacket p;
  p.sequence = sequence;
  p.payload = b.bytes();
  return p;
}

}  // namespace

// ------------------------------------------------------------------------------- encoders

PayloadBuilder EncodeRequest(uint32_t kind) { return Data(kind); }

PayloadBuilder EncodeRequest(uint32_t kind, uint32_t index) {
  auto b = Data(kind);
  b.U32(index);
  return b;
}

// A count sits where a request has its index, so the layout is the same: three words, 12 bytes.
PayloadBuilder EncodeCount(uint32_t kind, uint32_t count) { return EncodeRequest(kind, count); }

// announcedItems goes out as given. RetrieveDatalog does not compare it with the items it sends,
// so a test can announce a different number.
PayloadBuilder EncodeDataSpec(const DataSpec& d) {
  auto b = Data(kDataSpecKind);
  b.U32(d.sampleIntervalMs).Str(d.proposedFileName).Str(d.datafileName).Str(d.unusedText).Str(d.operatorName);
  b.Str(d.moduleSerialNumber).Str(d.dateText).Str(d.timeText).U32(d.announcedItems);
  return b;
}

PayloadBuilder EncodeWaferSpec(const Wafer& w) {
  auto b = Data(kWaferSpecKind);
  b.Str(w.description).Str(w.partNumber).Str(w.serialNumber).Str(w.waferId).Str(w.formFactorCode).Str(w.buildCode);
  b.Str(w.fileName).F64(w.radiusOrX).F64(w.flatCentre).F64(w.widthOrY).U32(w.configurationType).U32(w.style);
  // Both counts come before the outline points. The sensors are only counted here and follow in
  // packets of their own, so the count must match what the script sends afterwards.
  b.U32(uint32_t(w.sensors.size())).U32(uint32_t(w.outline.size()));
  for (const auto& [x, y] : w.outline) b.F64(x).F64(y);
  return b;
}

PayloadBuilder EncodeSensor(uint32_t index, const Sensor& s) {
  auto b = Data(kSensorKind);
  b.U32(index);
  PutSensorFields(b, s);
  return b;
}

// Rows carry no count of their values, so the receiver must know the row width from elsewhere. Two
// rows of three values take 8 + 4 + 2 * (4 + 24) = 68 bytes.
PayloadBuilder EncodeDataItem(const std::vector<DataRow>& rows) {
  auto b = Data(kDataItemKind);
  b.U32(uint32_t(rows.size()));
  for (const DataRow& row : rows) {
    b.U32(row.timeMs);
    for (double v : row.values) b.F64(v);
  }
  return b;
}

// Standards and readings each have their own count, so the two lists may differ in length.
PayloadBuilder EncodeCalCheck(uint32_t index, const CalCheck& c) {
  auto b = Data(kCalCheckKind);
  b.U32(index).Str(c.lastCalDate).Str(c.lastCalTime).Str(c.checkDate).Str(c.checkTime).Str(c.moduleSerialNumber);
  b.Str(c.calPackSerialNumber).U32(uint32_t(c.standards.size()));
  for (double v : c.standards) b.F64(v);
  b.U32(uint32_t(c.readings.size()));
  for (double v : c.readings) b.F64(v);
  return b;
}

PayloadBuilder EncodeUser(uint32_t index, const User& u) {
  auto b = Data(kUserKind);
  b.U32(index).Str(u.name).Str(u.pin).Bool(u.admin);
  return b;
}

PayloadBuilder EncodeTestResult(const TestResult& t) {
  auto b = Data(kTestResultKind);
  // The order of this list is the order on the wire. Unlike users and calibration checks, a test
  // result carries no index.
  for (const std::string* s : {&t.date, &t.time, &t.systemSet, &t.systemUnit, &t.operatorName, &t.test, &t.process,
                               &t.moduleId, &t.waferSerialNumber})
    b.Str(*s);
  b.F64(t.setpoint).I32(t.settlingTime).I32(t.averagingPeriod).F64(t.meanHighLimit).F64(t.mean).F64(t.meanLowLimit);
  b.Bool(t.meanPassed).F64(t.range).F64(t.rangeLimit).Bool(t.rangePassed).I32(t.scanPeriod);
  return b;
}

// ------------------------------------------------------------------------------- decoders

std::optional<WaferSummary> DecodeWaferSummary(const std::vector<uint8_t>& p) {
  return Reply<WaferSummary>(p, kReplyWaferSummary, [](PayloadReader& r) {
    WaferSummary s;
    s.waferId = r.Str();
    s.fileName = r.Str();
    s.sensorCount = r.U32();
    return s;
  });
}

// Not the mirror of EncodeWaferSpec: a wafer ID comes before the record, there is neither a
// configuration type nor a sensor count, and the configuration kind follows the outline.
std::optional<WaferDetails> DecodeWaferDetails(const std::vector<uint8_t>& p) {
  return Reply<WaferDetails>(p, kReplyWaferDetails, [](PayloadReader& r) {
    WaferDetails d;
    d.waferId = r.Str();
    Wafer& w = d.wafer;
    for (std::string* s : {&w.description, &w.partNumber, &w.serialNumber, &w.waferId, &w.formFactorCode,
                           &w.buildCode, &w.fileName})
      *s = r.Str();
    w.radiusOrX = r.F64();
    w.flatCentre = r.F64();
    w.widthOrY = r.F64();
    w.style = r.U32();
    const uint32_t m = r.U32();
    for (uint32_t i = 0; i < m && r.ok(); ++i) {
      // Read in a statement of its own, because C++ does not fix the order in which function
      // arguments are evaluated and x and y could be swapped.
      const double x = r.F64();
      w.outline.emplace_back(x, r.F64());
    }
    d.configurationKind = r.U32();
    // The text is present for kind 2 alone. With another kind, extra bytes stay unread and Reply
    // turns the payload down.
    if (d.configurationKind == 2) d.trailingText = r.Str();
    return d;
  });
}

std::optional<SensorReply> DecodeSensorReply(const std::vector<uint8_t>& p) {
  return Reply<SensorReply>(p, kReplySensor, [](PayloadReader& r) {
    SensorReply s;
    s.waferId = r.Str();
    s.index = r.U32();
    // The wafer ID and index come first here, whereas EncodeSensor sends just the index before the
    // same fields.
    s.sensor = ReadSensorFields(r);
    return s;
  });
}

std::optional<CalibrationSummary> DecodeCalibrationSummary(const std::vector<uint8_t>& p) {
  return Reply<CalibrationSummary>(p, kReplyCalibrationSummary, [](PayloadReader& r) {
    CalibrationSummary s;
    s.itemCount = r.U32();
    s.id = r.Str();
    s.middle = r.F64();
    s.minutes = r.U32();
    return s;
  });
}

std::optional<CalibrationItem> DecodeCalibrationItem(const std::vector<uint8_t>& p) {
  return Reply<CalibrationItem>(p, kReplyCalibrationItem, [](PayloadReader& r) {
    CalibrationItem item;
    item.index = r.U32();
    const uint32_t n = r.U32();
    for (uint32_t j = 0; j < n && r.ok(); ++j) {
      // Each triple is 24 bytes, so a reply with one triple is 4 + 4 + 4 + 24 = 36 bytes, kind
      // included.
      std::array<double, 3> t{};
      for (double& v : t) v = r.F64();
      item.triples.push_back(t);
    }
    return item;
  });
}

std::optional<uint32_t> DecodeUserCount(const std::vector<uint8_t>& p) {
  return Reply<uint32_t>(p, kReplyUserCount, [](PayloadReader& r) { return r.U32(); });
}

// The reply holds no index, unlike the record EncodeUser builds, so a user is matched to its
// request only by the order of the exchange.
std::optional<User> DecodeUserReply(const std::vector<uint8_t>& p) {
  return Reply<User>(p, kReplyUser, [](PayloadReader& r) {
    User u;
    u.name = r.Str();
    u.pin = r.Str();
    u.admin = r.Bool();
    return u;
  });
}

std::optional<SystemCount> DecodeSystemCount(const std::vector<uint8_t>& p) {
  return Reply<SystemCount>(p, kReplySystemCount, [](PayloadReader& r) {
    SystemCount c;
    c.systemLabel = r.Str();
    c.moduleLabel = r.Str();
    c.count = r.U32();
    return c;
  });
}

std::optional<System> DecodeSystem(const std::vector<uint8_t>& p) {
  return Reply<System>(p, kReplySystem, [](PayloadReader& r) {
    System s;
    s.name = r.Str();
    s.manufacturer = r.Str();
    s.otherData = r.Str();
    s.model = r.Str();
    // The modules are nested in the system's own reply; no separate request fetches them.
    const uint32_t n = r.U32();
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
      Module m;
      m.name = r.Str();
      m.process = r.Str();
      m.setpoint = r.F64();
      m.offset = r.F64();
      m.otherData = r.Str();
      s.modules.push_back(std::move(m));
    }
    return s;
  });
}

std::optional<std::string> DecodeTestName(const std::vector<uint8_t>& p) {
  return Reply<std::string>(p, kReplyTestName, [](PayloadReader& r) { return r.Str(); });
}

std::optional<TestDefinition> DecodeTestDefinition(const std::vector<uint8_t>& p) {
  return Reply<TestDefinition>(p, kReplyTestDefinition, [](PayloadReader& r) {
    TestDefinition t;
    t.name = r.Str();
    t.useModuleSetpoint = r.Bool();
    t.setpoint = r.F64();
    t.useModuleProcess = r.Bool();
    t.process = r.Str();
    t.settlingTime = r.U32();
    t.averagingPeriod = r.U32();
    t.meanHighLimit = r.F64();
    t.meanLowLimit = r.F64();
    t.rangeLimit = r.F64();
    // Five texts in a fixed order with no count in front.
    for (std::string& c : t.comments) c = r.Str();
    // Part numbers come before serials. Each list starts with its own count word, where FFFFFFFF
    // means there is no list and no texts follow.
    t.partNumbers = ReadTextList(r);
    t.serials = ReadTextList(r);
    const uint32_t n = r.U32();
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
      // The system is read first for the same reason as x in the outline: the pair must be read in
      // wire order.
      std::string system = r.Str();
      t.modules.emplace_back(std::move(system), r.Str());
    }
    t.scanPeriod = r.U32();
    return t;
  });
}

// -------------------------------------------------------------------------------- scripts

ScriptOutcome RetrieveDatalog(Peer& peer, const DataSpec& spec, const Wafer& wafer,
                              const std::vector<std::vector<DataRow>>& items, const ScriptOptions& options) {
  // Packet numbers, as shape and stopAfter see them, run through the whole script: with three
  // sensors and two items, the data spec is 0, the wafer 1, the sensors 2 to 4, the items 5 and 6
  // and the final status 7.
  ScriptOutcome out;
  Runner run(peer, options, out);
  if (!run.ExpectStatus(Packet(EncodeDataSpec(spec)), kAckRecord)) return out;
  if (!run.ExpectStatus(Packet(EncodeWaferSpec(wafer)), kAckRecord)) return out;
  for (size_t i = 0; i < wafer.sensors.size(); ++i)
    if (!run.ExpectStatus(Packet(EncodeSensor(uint32_t(i), wafer.sensors[i])), kAckRecord)) return out;
  // The sequence word of each data item counts the items the PC accepted.
  for (size_t i = 0; i < items.size(); ++i)
    if (!run.ExpectStatus(Packet(EncodeDataItem(items[i]), uint32_t(i)), kAckData)) return out;
  // Reached at once when there are no items, so an empty datalog still closes properly.
  run.Finish();
  return out;
}

ScriptOutcome RetrieveCalChecks(Peer& peer, const std::vector<CalCheck>& checks, const ScriptOptions& options) {
  ScriptOutcome out;
  Runner run(peer, options, out);
  // The header announces the number of records that follow. An empty list is just this packet with
  // 0 and then the final status.
  if (!run.ExpectStatus(Packet(EncodeCount(kCalCheckHeader, uint32_t(checks.size()))), kAckRecord)) return out;
  for (size_t i = 0; i < checks.size(); ++i)
    if (!run.ExpectStatus(Packet(EncodeCalCheck(uint32_t(i), checks[i])), kAckRecord)) return out;
  run.Finish();
  return out;
}

ScriptOutcome RetrieveUsers(Peer& peer, const std::vector<User>& users, const ScriptOptions& options) {
  ScriptOutcome out;
  Runner run(peer, options, out);
  // The PC acknowledges the header with the same word as each user record, so the count of answers
  // is one more than the users before the final status.
  if (!run.ExpectStatus(Packet(EncodeCount(kUserListHeader, uint32_t(users.size()))), kAckRecord)) return out;
  for (size_t i = 0; i < users.size(); ++i)
    if (!run.ExpectStatus(Packet(EncodeUser(uint32_t(i), users[i])), kAckRecord)) return out;
  run.Finish();
  return out;
}

ScriptOutcome RetrieveTestResults(Peer& peer, const std::vector<TestResult>& results, const ScriptOptions& options) {
  ScriptOutcome out;
  Runner run(peer, options, out);
  if (!run.ExpectStatus(Packet(EncodeCount(kTestResultsHeader, uint32_t(results.size()))), kAckRecord)) return out;
  // Results are told apart by their order alone, as their packets have neither an index nor a
  // sequence number other than 0.
  for (const TestResult& t : results)
    if (!run.ExpectStatus(Packet(EncodeTestResult(t)), kAckRecord)) return out;
  run.Finish();
  return out;
}

WaferDownload DownloadWafer(Peer& peer, const ScriptOptions& options) {
  WaferDownload out;
  // The Runner writes to the ScriptOutcome part of out, while the script fills in the decoded
  // records itself.
  Runner run(peer, options, out);
  auto summary = run.ExpectReply(Packet(EncodeRequest(kSummaryRequest)), DecodeWaferSummary);
  if (!summary) return out;
  // Copied as soon as it is decoded, so a download that fails later still shows what had arrived.
  out.summary = *summary;
  auto details = run.ExpectReply(Packet(EncodeRequest(kWaferDetailsRequest)), DecodeWaferDetails);
  if (!details) return out;
  out.details = *details;
  // The PC's own count sets the number of requests; with 0 the script goes straight to the final
  // status.
  for (uint32_t i = 0; i < summary->sensorCount; ++i) {
    auto sensor = run.ExpectReply(Packet(EncodeRequest(kSensorRequest, i)), DecodeSensorReply);
    if (!sensor) return out;
    // The index in the reply is kept with the sensor but not compared with i, so a test that cares
    // has to check it.
    out.sensors.push_back(*sensor);
  }
  run.Finish();
  return out;
}

CalibrationDownload DownloadCalibration(Peer& peer, const ScriptOptions& options) {
  CalibrationDownload out;
  Runner run(peer, options, out);
  // The request is the same as for a wafer; only the decoder tells the operations apart, so a PC
  // running another transfer fails here with a reply that does not decode.
  auto summary = run.ExpectReply(Packet(EncodeRequest(kSummaryRequest)), DecodeCalibrationSummary);
  if (!summary) return out;
  out.summary = *summary;
  for (uint32_t i = 0; i < summary->itemCount; ++i) {
    auto item = run.ExpectReply(Packet(EncodeRequest(kCalibrationItemRequest, i)), DecodeCalibrationItem);
    if (!item) return out;
    out.items.push_back(*item);
  }
  run.Finish();
  return out;
}

UserDownload DownloadUsers(Peer& peer, const ScriptOptions& options) {
  UserDownload out;
  Runner run(peer, options, out);
  auto count = run.ExpectReply(Packet(EncodeRequest(kSummaryRequest)), DecodeUserCount);
  if (!count) return out;
  out.count = *count;
  for (uint32_t i = 0; i < *count; ++i) {
    // Indexes run from 0 to count - 1, one request for each user.
    auto user = run.ExpectReply(Packet(EncodeRequest(kUserRequest, i)), DecodeUserReply);
    if (!user) return out;
    out.users.push_back(*user);
  }
  run.Finish();
  return out;
}

SystemDownload DownloadSystems(Peer& peer, const ScriptOptions& options) {
  SystemDownload out;
  Runner run(peer, options, out);
  auto count = run.ExpectReply(Packet(EncodeRequest(kSummaryRequest)), DecodeSystemCount);
  if (!count) return out;
  // Keeps the two labels along with the number that drives the loop.
  out.count = *count;
  for (uint32_t i = 0; i < count->count; ++i) {
    auto system = run.ExpectReply(Packet(EncodeRequest(kSystemRequest, i)), DecodeSystem);
    if (!system) return out;
    out.systems.push_back(*system);
  }
  run.Finish();
  return out;
}

// Always three packets when nothing fails: name, definition and final status. A stopAfter of 2
// therefore goes silent just before the closing status, and 3 or more has no effect.
TestDownload DownloadTestDefinition(Peer& peer, const ScriptOptions& options) {
  TestDownload out;
  Runner run(peer, options, out);
  auto name = run.ExpectReply(Packet(EncodeRequest(kSummaryRequest)), DecodeTestName);
  if (!name) return out;
  out.name = *name;
  auto definition = run.ExpectReply(Packet(EncodeRequest(kTestDefinitionRequest)), DecodeTestDefinition);
  if (!definition) return out;
  out.definition = *definition;
  run.Finish();
  return out;
}

}  // namespace v2peer
