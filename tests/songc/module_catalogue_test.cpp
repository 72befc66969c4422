// The compiler's module table agrees with the engine's module types.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "framework/module_types.h"
#include "tools/songc/module_catalogue.h"

namespace synth {
namespace {

constexpr int highestTypeNumber = 255;

TEST(ModuleCatalogue, CoversExactlyTheEngineTypes)
{
    for (int type = 0; type <= highestTypeNumber; ++type)
        EXPECT_EQ(moduleClassByType(type) != nullptr, moduleTypeInfo(type) != nullptr) << type;
    std::set<std::string> names;
    for (const ModuleClassInfo& info : moduleCatalogue())
        EXPECT_TRUE(names.insert(std::string(info.name)).second) << info.name;
}

TEST(ModuleCatalogue, ParametersAreNumberedFromOneWithoutGapsAndRoutesHaveInputs)
{
    for (const ModuleClassInfo& info : moduleCatalogue()) {
        std::set<std::string> names;
        int expected = 1;
        for (const ParameterInfo& parameter : info.parameters) {
            EXPECT_EQ(parameter.number, expected++) << info.name << " " << parameter.name;
            EXPECT_TRUE(names.insert(std::string(parameter.name)).second) << parameter.name;
            EXPECT_FALSE(parameter.unit.empty()) << info.name << " " << parameter.name;
        }
        const int inputs = moduleTypeInfo(info.type)->parameterCount;
        for (const RouteInputInfo& route : info.routeInputs) {
            EXPECT_GE(route.number, 1) << info.name << " " << route.name;
            EXPECT_LE(route.number, inputs) << info.name << " " << route.name;
        }
    }
}

TEST(ModuleCatalogue, RouteNumbersFollowTheParameterInputsNotTheParameterIndices)
{
    // The filter's cutoff is parameter 2 but drives input 0; the chorus' base delay likewise.
    const ModuleClassInfo& filter = *moduleClassByName("filter");
    EXPECT_EQ(parameterByName(filter, "cutoff")->number, 2);
    EXPECT_EQ(routeInputByName(filter, "cutoff")->number, 1);
    EXPECT_EQ(routeInputByName(filter, "bandwidth")->number, 2);
    const ModuleClassInfo& chorus = *moduleClassByName("chorus");
    EXPECT_EQ(routeInputByName(chorus, "baseDelay")->number, 1);
    EXPECT_EQ(routeInputByName(chorus, "noisePersistence")->number, 9);
    EXPECT_EQ(routeInputByName(chorus, "noiseRate"), nullptr);
    const ModuleClassInfo& oscillator = *moduleClassByName("spectralOscillator");
    EXPECT_EQ(parameterByName(oscillator, "stage7P3")->number, 44);
    EXPECT_EQ(routeInputByName(oscillator, "pitch")->number, 1);
}

TEST(ModuleCatalogue, FormatDescriptionCarriesTheCurrentReference)
{
    std::ifstream in(std::string(SONG_SOURCE_DIR) + "/FORMAT.md");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string begin = "<!-- reference:begin -->\n";
    const std::size_t from = text.find(begin);
    const std::size_t to = text.find("<!-- reference:end -->");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), moduleReference())
        << "regenerate the reference in song/FORMAT.md with songc --modules";
}

} // namespace
} // namespace synth
