#pragma once

// Keil project documents for the tests: a Target written the way uVision
// writes it, and whole projects of generated Targets.

#include <string>

namespace brackwen::testing {

inline std::string keil_target_xml(const std::string& name, const std::string& common = {}) {
    return "    <Target>\n      <TargetName>" + name +
           "</TargetName>\n      <ToolsetNumber>0x4</ToolsetNumber>\n      <TargetOption>\n"
           "        <TargetCommonOption>\n" +
           common + "        </TargetCommonOption>\n      </TargetOption>\n    </Target>\n";
}

inline std::string keil_project_xml(const std::string& targets) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<Project>\n  <Targets>\n" + targets +
           "  </Targets>\n</Project>\n";
}

inline std::string keil_project_with_targets(std::size_t count) {
    std::string targets;
    for (std::size_t i = 0; i < count; ++i) targets += keil_target_xml("T" + std::to_string(i));
    return keil_project_xml(targets);
}

}  // namespace brackwen::testing
