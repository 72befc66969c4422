// The module descriptors as the song compiler reads them, and the reference it writes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "modules/module_registry.h"
#include "tools/songc/module_catalogue.h"

namespace synth {
namespace {

// For every registered module, checks each parameter's numbering, name, unit and value range, then
// checks that each route input points at one of the module's parameter inputs.
TEST(ModuleCatalogue, ParametersAreNumberedFromOneWithinTheirLimitsAndRoutesHaveInputs)
{
    for (const ModuleDescriptor* info : moduleDescriptors()) {
        std::set<std::string> names;
        // The counter starts at 1 and rises once per parameter. Parameters must therefore be
        // numbered 1, 2, 3… in list order, with no gap or repeat.
        int expected = 1;
        for (const ParameterDescriptor& parameter : info->parameters) {
            SCOPED_TRACE(std::string(info->name) + " " + std::string(parameter.name));
            EXPECT_EQ(parameter.number, expected++);
            // std::set::insert returns false in its second member when the name is already
            // present. Two parameters of one module sharing a name therefore fail here.
            EXPECT_TRUE(names.insert(std::string(parameter.name)).second);
            EXPECT_FALSE(parameter.unit.empty());
            // A skipped parameter or a word must never write what the compiler would refuse.
            EXPECT_TRUE(parameter.range.contains(parameter.fillValue));
            // Every named word (such as a waveform name) must also map to a value the parameter's
            // range accepts.
            for (const ValueWord& word : parameter.words)
                EXPECT_TRUE(parameter.range.contains(word.value)) << word.word;
        }
        // Route numbers must lie in 1..parameterInputCount. A module whose parameterInputCount is
        // 0 can therefore list no route inputs at all.
        for (const RouteInputDescriptor& route : info->routeInputs) {
            EXPECT_GE(route.number, 1) << info->name << " " << route.name;
            EXPECT_LE(route.number, info->parameterInputCount) << info->name << " " << route.name;
        }
    }
}

// Parameter numbers and route numbers are separate sequences. A parameter's position in the
// parameter list says nothing about which modulation input it drives.
TEST(ModuleCatalogue, RouteNumbersFollowTheParameterInputsNotTheParameterIndices)
{
    // The filter's cutoff is parameter 2 but drives input 0; the chorus' base delay likewise.
    const ModuleDescriptor& filter = *moduleDescriptorByName("filter");
    EXPECT_EQ(filter.parameterByName("cutoff")->number, 2);
    EXPECT_EQ(filter.routeInputByName("cutoff")->number, 1);
    EXPECT_EQ(filter.routeInputByName("bandwidth")->number, 2);
    const ModuleDescriptor& chorus = *moduleDescriptorByName("chorus");
    EXPECT_EQ(chorus.routeInputByName("baseDelay")->number, 1);
    EXPECT_EQ(chorus.routeInputByName("noisePersistence")->number, 9);
    // The chorus has no route input under this name, so the lookup yields nullptr rather than a
    // descriptor.
    EXPECT_EQ(chorus.routeInputByName("noiseRate"), nullptr);
    const ModuleDescriptor& oscillator = *moduleDescriptorByName("spectralOscillator");
    // Parameter 44 of the oscillator is far past its single route input, which is numbered 1 and
    // drives pitch.
    EXPECT_EQ(oscillator.parameterByName("stage7P3")->number, 44);
    EXPECT_EQ(oscillator.routeInputByName("pitch")->number, 1);
}

TEST(ModuleCatalogue, FormatDescriptionCarriesTheCurrentReference)
{
    // If the file cannot be opened, text stays empty and both find calls below return npos, so the
    // assertions fail instead of passing vacuously.
    std::ifstream in(std::string(SONG_SOURCE_DIR) + "/FORMAT.md");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string begin = "<!-- reference:begin -->\n";
    const std::size_t from = text.find(begin);
    const std::size_t to = text.find("<!-- reference:end -->");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // The compared span starts after the begin marker and its newline and stops just before the
    // end marker. For example, with from = 100, a 25-character begin marker and to = 400, the span
    // is substr(125, 275).
    EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), moduleReference())
        << "regenerate the reference in song/FORMAT.md with songc --modules";
}

} // namespace
} // namespace synth
