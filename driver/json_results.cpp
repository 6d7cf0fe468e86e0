/*
 * Streams a RunReport to a file as one JSON object. WriteReport walks the report and sends each
 * part through a JsonWriter, which keeps the commas, line breaks and indents right. Small parts
 * are first built as json values by the functions ending in Object, while samples go out one by
 * one. The writer does not check its caller: a Key must be followed by one value, object or array,
 * and each Begin needs its matching End.
 */
#include "driver/json_results.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "driver/build_info.h"
#include "driver/hit_rule_options.h"
#include "driver/printable_text.h"
#include "driver/processor_list.h"
#include "driver/statistics_text.h"
#include "driver/text_file.h"

namespace tarvex {
namespace {

using nlohmann::json;

// A name that is not UTF-8 reads with U+FFFD in place of its bad bytes in
// JSON, and so no longer names its file: `object` then keeps its bytes as
// well, as numbers, in "<key>Bytes".
void AddBytesOfInvalidName(json& object, const std::string& key,
                           const std::string& name) {
  // A valid name adds nothing, so the presence of the extra key tells a reader that the name
  // itself was altered.
  if (IsValidUtf8(name)) return;
  json bytes = json::array();
  // The cast keeps bytes above 127 positive where char is signed: 0xE9 is stored as 233, not -23.
  for (const char c : name) bytes.push_back(static_cast<unsigned char>(c));
  object[key + "Bytes"] = bytes;
}

// Writes JSON as it goes, two spaces an indent, so that a report of a
// million samples never stands in memory as a document; scalars and
// strings are formatted by nlohmann::json.
class JsonWriter {
 public:
  // Only a reference to the stream is kept, so the stream must outlive the writer.
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(const char* key) {
    // The comma and line break belong before the key, not between key and value. So they are
    // written here, and afterKey_ makes the value that follows skip them.
    BeforeValue();
    out_ << json(key).dump() << ": ";
    afterKey_ = true;
  }
  // Invalid UTF-8 in a path is replaced rather than refused; not a number
  // has no JSON form and becomes null.
  void Value(const json& value) {
    BeforeValue();
    const std::string text =
        value.dump(2, ' ', false, json::error_handler_t::replace);
    // Nested objects and arrays indented as deep as they stand.
    for (const char c : text) {
      // A line break inside a string is escaped by dump, so a raw one here is layout only. NewLine
      // adds the outer indent and dump's own spaces follow it: with two containers open, a member
      // of a nested object gets 4 + 2 spaces.
      if (c == '\n') {
        NewLine();
      } else {
        out_ << c;
      }
    }
  }
  template <typename T>
  void Member(const char* key, const T& value) {
    Key(key);
    Value(json(value));
  }

 private:
  // Runs before each key, each value and each opening bracket. In a new container the first item
  // gets a line break only; from the second on, back() is false and a comma comes first. A value
  // after its key gets neither.
  void BeforeValue() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    // The outermost value has no container around it, so it starts right at the beginning of the
    // output.
    if (empty_.empty()) return;
    if (!empty_.back()) out_ << ',';
    empty_.back() = false;
    NewLine();
  }
  // Indents by the number of containers open now, so callers must push or pop before they call it.
  void NewLine() {
    out_ << '\n';
    for (std::size_t n = 0; n < empty_.size(); ++n) out_ << "  ";
  }
  void Open(char bracket) {
    // Has to come before the push: the comma and the indent are those of the parent, whose flag
    // would otherwise be hidden by the new container's.
    BeforeValue();
    out_ << bracket;
    empty_.push_back(true);
  }
  void Close(char bracket) {
    const bool wasEmpty = empty_.back();
    // Popped before the line break, so that the closing bracket lines up with the line that opened
    // the container. An empty container gets no break and reads [] or {}.
    empty_.pop_back();
    if (!wasEmpty) NewLine();
    out_ << bracket;
  }

  std::ostream& out_;
  std::vector<bool> empty_;  // per open container: nothing written yet
  // Set by Key and cleared by the next BeforeValue; true only between a key and its value.
  bool afterKey_ = false;
};

// A null pointer must not reach the json constructor, which would read it as a C string.
json OrNull(const char* text) { return text != nullptr ? json(text) : json(); }

// A number, or null for one that is not (a change from a median of 0).
json OrNull(double value) { return std::isnan(value) ? json() : json(value); }

void WritePhase(JsonWriter& writer, const PhaseStatistics& values) {
  writer.BeginObject();
  // Pairs names and values by index, so PhaseStatistics must hold its figures in the order of
  // kStatistics.
  for (std::size_t n = 0; n < kStatistics.size(); ++n) {
    writer.Member(kStatistics[n].key, values[n]);
  }
  writer.EndObject();
}

// `withHits`: a live screen's runs found different hits, and each sample
// keeps its own.
void WriteSample(JsonWriter& writer, const RunSample& sample, bool withHits) {
  writer.BeginObject();
  writer.Member("warmup", sample.warmup);
  // The phase table supplies both the key and the function that reads the time, so a phase added
  // to kPhases appears here without a change.
  for (const Phase& phase : kPhases) {
    writer.Member(phase.sampleKey, phase.nanoseconds(sample));
  }
  writer.Member("bandNs", sample.search.times.bandNanoseconds);
  writer.Member("leftoverNs", sample.search.times.leftoverNanoseconds);
  writer.Member("hitCount", sample.hitCount);
  for (const UsagePhase& phase : kUsagePhases) {
    for (const UsageFigure& figure : kUsageFigures) {
      // The key joins the phase's key and the figure's suffix. phase.usage is a pointer to member,
      // which picks the usage record of that phase out of the sample.
      const std::string key = std::string(phase.key) + figure.suffix;
      writer.Member(key.c_str(), figure.value(sample.*phase.usage));
    }
  }
  // A sample may carry no hit list even when the runs differ; it then has no "hits" key at all.
  // Otherwise each hit is an array of three: x, y and accuracy.
  if (withHits && sample.liveHits != nullptr) {
    json hits = json::array();
    for (const FoundItem& hit : *sample.liveHits) {
      hits.push_back({hit.x, hit.y, hit.accuracy});
    }
    writer.Key("hits");
    writer.Value(hits);
  }
  writer.EndObject();
}

void WriteEngine(JsonWriter& writer, const RunReport& report,
                 const EngineStatistics& statistics) {
  // The cold run's search report speaks for the whole entry: the instruction set, the scan that
  // ran, the fallback reason and the scheduling are read from it. "engine" is the entry's own
  // engine and "scanRan" the one the search reports, so the two can differ.
  const SearchReport& search = statistics.cold.search;
  writer.BeginObject();
  writer.Member("engine", EngineName(statistics.engine));
  writer.Member("pattern", statistics.pattern);
  writer.Key("instructionSet");
  writer.Value(OrNull(search.instructionSet));
  writer.Member("scanRan", EngineName(search.engineRun));
  writer.Key("fallbackReason");
  writer.Value(OrNull(search.fallbackReason));
  writer.Member("scheduling", SchedulingName(search.scheduling));
  writer.Key("samples");
  writer.BeginArray();
  // Decided once for the whole report, outside the loop, as the answer is the same for each
  // sample.
  const bool withHits = LiveHitsDiffer(report);
  for (const RunSample& sample : report.samples) {
    // report.samples mixes engines and patterns, so an entry picks out its own by both. Testing
    // the engine alone would repeat the samples of one pattern under another.
    if (sample.engine == statistics.engine &&
        sample.pattern == statistics.pattern) {
      WriteSample(writer, sample, withHits);
    }
  }
  writer.EndArray();
  writer.Key("statistics");
  writer.BeginObject();
  writer.Member("timedRuns", statistics.timedRuns);
  // phases and outliers are parallel to kPhases, as usageMedians is to kUsagePhases and
  // kUsageFigures; a change of order in one must be made in the other.
  for (std::size_t n = 0; n < kPhases.size(); ++n) {
    writer.Key(kPhases[n].key);
    WritePhase(writer, statistics.phases[n]);
  }
  writer.Member("searchCpuOverWall", statistics.searchCpuOverWall);
  // Keys of a json object come out sorted by name, unlike those sent through the writer, which
  // keep the order of the calls.
  json usage = json::object();
  for (std::size_t n = 0; n < kUsagePhases.size(); ++n) {
    json figures = json::object();
    for (std::size_t f = 0; f < kUsageFigures.size(); ++f) {
      figures[kUsageFigures[f].key] = statistics.usageMedians[n][f];
    }
    usage[kUsagePhases[n].key] = figures;
  }
  writer.Key("usageMedians");
  writer.Value(usage);
  writer.EndObject();
  writer.Key("outliers");
  writer.BeginObject();
  for (std::size_t n = 0; n < kPhases.size(); ++n) {
    const Outliers& outliers = statistics.outliers[n];
    writer.Key(kPhases[n].key);
    // The braces make an object because each inner list is a pair that starts with a string; a
    // list of another shape would become an array.
    writer.Value({{"mild", outliers.mild},
                  {"severe", outliers.severe},
                  {"modifiedZ", outliers.modifiedZ}});
  }
  writer.EndObject();
  writer.Member("coldRunSlow", statistics.coldRunSlow);
  writer.Key("cold");
  // Passes false, so the cold sample is written without hits even where those above have them.
  WriteSample(writer, statistics.cold, false);
  writer.EndObject();
}

// The program, the machine and the build.
json MachineObject(const MachineDescription& machine) {
  // bandTasks is not among these: WriteReport uses it for "workerCount".
  return {{"processorModel", machine.processorModel},
          {"logicalProcessors", machine.logicalProcessors},
          {"kernel", machine.kernel},
          {"hostName", machine.hostName},
          {"startedUtc", machine.startedUtc},
          {"processorMegahertz", machine.processorMegahertz},
          {"caches", machine.caches},
          {"loadAtStart", machine.loadAtStart},
          {"loadAtEnd", machine.loadAtEnd}};
}

json BuildObject(const BuildDescription& build) {
  json libraries = json::object();
  for (const auto& [library, version] : build.libraries) {
    // Assigned by name, so if a library were listed twice the later version would replace the
    // earlier.
    libraries[library] = version;
  }
  return {{"compiler", build.compiler},
          {"commit", build.commit},
          {"libraries", libraries}};
}

// The settings as read, the zone resolved.
json SettingsObject(const RunReport& report) {
  // The report holds its settings by pointer, which must not be null here.
  const BenchmarkSettings& settings = *report.settings;
  const Zone& zone = report.zone;
  json engineNames = json::array();
  for (const EngineStatistics& statistics : report.engines) {
    // One name for each entry of report.engines, and an entry is an engine with a pattern, so a
    // name recurs when an engine has entries for several patterns.
    engineNames.push_back(EngineName(statistics.engine));
  }
  json object = {
      {"screen", settings.screenFilePath},
      {"pattern", settings.patternFilePath},
      {"zone", {zone.x1, zone.y1, zone.x2, zone.y2}},
      {"accuracy",
       std::isnan(settings.accuracy) ? json(nullptr) : json(settings.accuracy)},
      {"colorDeviation", settings.colorDeviation},
      {"maxFoundCount", settings.maxFoundCount},
      // The runs made, the first engine's, beside those asked for (--n
      // auto: its most).
      {"timedRuns",
       report.engines.empty() ? 0 : report.engines.front().timedRuns},
      {"timedRunsRequested", settings.timedRuns},
      {"autoRuns", settings.autoRuns},
      {"warmupRuns", settings.warmupRuns},
      {"engines", engineNames},
      {"score", ScoreRuleName(settings.score)},
      {"mask", settings.maskAlpha  ? json{{"alpha", *settings.maskAlpha}}
               : settings.maskPath ? json{{"file", *settings.maskPath}}
                                   : json(nullptr)},
      {"distinct", settings.distinct},
      {"processors", settings.processors.empty()
                         ? json(nullptr)
                         : json(ProcessorListText(settings.processors))}};
  AddBytesOfInvalidName(object, "screen", settings.screenFilePath);
  AddBytesOfInvalidName(object, "pattern", settings.patternFilePath);
  if (settings.maskPath) {
    // The mask's name stands one level down, so its bytes go next to it, as "fileBytes" inside
    // "mask".
    AddBytesOfInvalidName(object["mask"], "file", *settings.maskPath);
  }
  return object;
}

// A file, or live captures, which time the capture as the screen load and
// may differ run by run.
json SourceObject(const ScreenSource& source) {
  // For a file the other fields of the source are not written, so readers must look at "kind"
  // before they expect a display.
  if (!source.live) return {{"kind", "file"}};
  json object = {{"kind", "x11 capture"},
                 {"display", source.display},
                 {"depth", source.depth},
                 {"sharedMemory", source.sharedMemory}};
  AddBytesOfInvalidName(object, "display", source.display);
  return object;
}

json ComparisonObject(const Comparison& comparison) {
  json phases = json::array();
  for (const PhaseComparison& phase : comparison.phases) {
    phases.push_back({{"phase", phase.phase},
                      {"baselineMedianMs", phase.baselineMedianMs},
                      {"currentMedianMs", phase.currentMedianMs},
                      {"changePercent", OrNull(phase.change.percent)},
                      {"changeLowPercent", OrNull(phase.change.low)},
                      {"changeHighPercent", OrNull(phase.change.high)},
                      {"u", phase.test.u},
                      {"p", phase.test.p},
                      {"verdict", phase.verdict}});
  }
  // The allowance is a factor, so its two limits differ as percentages. With 5% noise, 10% drift
  // between the sessions and none within, it is 1.05 * 1.10 = 1.155: slower counts beyond 15.5%,
  // faster beyond 1 - 1/1.155, about 13.4%.
  json object = {
      {"baseline", comparison.baselinePath},
      {"drift",
       comparison.drift
           ? json{{"betweenPercent", comparison.drift->betweenPercent},
                  {"withinPercent", comparison.drift->withinPercent},
                  {"slowerBeyondPercent",
                   (comparison.drift->AllowanceFactor(comparison.noisePercent) -
                    1) *
                       100},
                  {"fasterBeyondPercent",
                   (1 - 1 / comparison.drift->AllowanceFactor(
                                comparison.noisePercent)) *
                       100}}
           : json(nullptr)},
      {"baselineEngine", comparison.baselineEngine},
      {"engine", comparison.currentEngine},
      {"noisePercent", comparison.noisePercent},
      {"phases", phases},
      {"warnings", comparison.warnings}};
  AddBytesOfInvalidName(object, "baseline", comparison.baselinePath);
  return object;
}

// The order of the calls is the order of the top-level keys. Most optional parts are written as
// null when absent, but "comparison", "comparisons" and "referenceOverVector" are left out
// altogether, so a reader has to test for those keys.
void WriteReport(JsonWriter& writer, const RunReport& report) {
  const MachineDescription& machine = report.machine;
  writer.BeginObject();
  writer.Key("program");
  writer.Value({{"name", "Tarvex benchmark"},
                {"version", "0.0.0a"},
                {"buildType", kBuildTypeWord},
                {"architecture", kArchitectureWord}});
  writer.Key("machine");
  writer.Value(MachineObject(machine));
  writer.Key("build");
  writer.Value(BuildObject(report.build));
  writer.Member("interrupted", report.stopSignal != 0);
  writer.Key("endedBy");
  writer.Value(report.end ? json{{"status", report.end->status},
                                 {"reason", report.end->reason}}
                          : json(nullptr));
  writer.Key("settings");
  writer.Value(SettingsObject(report));
  writer.Key("screen");
  writer.Value(
      {{"width", report.screen.width}, {"height", report.screen.height}});
  writer.Key("screenSource");
  writer.Value(SourceObject(report.source));
  writer.Key("pattern");
  writer.Value(
      {{"width", report.pattern.width}, {"height", report.pattern.height}});
  writer.Member("processorsUsed", machine.logicalProcessors);
  // The tasks the first engine's scan planned, as the statistics say.
  const int planned = report.engines.empty()
                          ? 0
                          : report.engines.front().cold.search.tasksPlanned;
  // A plan of 0, as when there are no engines, falls back to the task count worked out for the
  // machine.
  writer.Member("workerCount", planned > 0 ? planned : machine.bandTasks);
  writer.Member("hitCount", report.hitCount);
  writer.Member("peakResidentBytes", report.peakResidentBytes);
  writer.Key("probe");
  // Shared by both probes, so that "start" and "end" keep the same keys.
  const auto probeObject = [](const ProbeTimes& times) {
    return json{{"searchNs", times.searchNanoseconds},
                {"memoryNs", times.memoryNanoseconds}};
  };
  writer.Value(report.probe ? json{{"start", probeObject(report.probe->start)},
                                   {"end", probeObject(report.probe->end)}}
                            : json(nullptr));
  writer.Key("noise");
  writer.Value(report.noise ? json{{"warnings", report.noise->warnings},
                                   {"othersBusyPercent",
                                    report.noise->othersBusyPercent},
                                   {"stealPercent", report.noise->stealPercent}}
                            : json(nullptr));
  writer.Key("distinctHits");
  writer.Value(report.distinct ? json{{"kept", report.distinct->kept},
                                      {"merged", report.distinct->merged}}
                               : json(nullptr));
  // Every pattern; "engines" holds each one's runs, "pattern" its index.
  json patterns = json::array();
  for (const PatternReport& pattern : report.patterns) {
    json object = {
        {"file", pattern.path},
        {"width", pattern.size.width},
        {"height", pattern.size.height},
        {"hitCount", pattern.hitCount},
        {"distinctHits", pattern.distinct
                             ? json{{"kept", pattern.distinct->kept},
                                    {"merged", pattern.distinct->merged}}
                             : json(nullptr)}};
    AddBytesOfInvalidName(object, "file", pattern.path);
    patterns.push_back(object);
  }
  writer.Key("patterns");
  writer.Value(patterns);
  writer.Key("engines");
  writer.BeginArray();
  for (const EngineStatistics& statistics : report.engines) {
    WriteEngine(writer, report, statistics);
  }
  writer.EndArray();
  if (!report.comparisons.empty()) {
    // The first engine's, as ever; with both engines each has its own in
    // "comparisons".
    writer.Key("comparison");
    writer.Value(ComparisonObject(report.comparisons.front()));
    // A single comparison is not repeated in an array. With two or more, the first stands both
    // under "comparison" and at the head of "comparisons".
    if (report.comparisons.size() > 1) {
      json all = json::array();
      for (const Comparison& comparison : report.comparisons) {
        all.push_back(ComparisonObject(comparison));
      }
      writer.Key("comparisons");
      writer.Value(all);
    }
  }
  if (report.ratio) {
    writer.Key("referenceOverVector");
    writer.Value({{"searchMedianRatio", report.ratio->median},
                  {"pairMinRatio", report.ratio->pairMinimum},
                  {"pairMaxRatio", report.ratio->pairMaximum}});
  }
  writer.EndObject();
}

}  // namespace

void WriteJsonResults(const std::string& path, const RunReport& report) {
  WriteTextFile(path, [&report](std::ostream& file) {
    JsonWriter writer(file);
    WriteReport(writer, report);
    // The writer stops at the closing brace, so the file's last line is ended here.
    file << '\n';
  });
}

}  // namespace tarvex
