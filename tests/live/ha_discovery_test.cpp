// Home Assistant discovery without a broker: the --publish list against the
// regions, topic-safe ids, the configurations of another unit, the values
// of a frame (held frames and values that are not numbers send nothing),
// and which retained configurations are stale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ha_discovery.h"

namespace {

using qzrad::live::HaDiscovery;
using qzrad::live::parsePublishList;

std::vector<qzrad::Region> regions() { return {qzrad::Region::box("door", 1, 1, 4, 4), qzrad::Region::box("Mug 2", 5, 5, 4, 4)}; }

TEST(HaPublishList, ParsesAgainstTheRegions) {
    const auto all = parsePublishList("", regions());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].region, "Mug 2");
    EXPECT_EQ(all[1].statistic, "value");
    const auto some = parsePublishList("door.max,Mug 2.std,door.max", regions());
    ASSERT_EQ(some.size(), 2u);   // a repeat is published once
    EXPECT_EQ(some[1].statistic, "std");
    for (const char *bad : {"door", "door.", ".max", "door.max,", "door.hottest", "pack.max", "door.max,,door.min"})
        EXPECT_THROW(parsePublishList(bad, regions()), std::invalid_argument) << bad;
    EXPECT_EQ(qzrad::live::haId("Mug 2 > 30!"), "mug_2___30_");
}

TEST(HaDiscoveryTest, ConfigsStatesAndStaleTopics) {
    qzrad::AlarmRule hot = qzrad::parseRule("door.max > 30");
    qzrad::AlarmRule twin = qzrad::parseRule("door.max > 40", "door_max > 30");   // the same id once made topic-safe
    HaDiscovery ha("ha/", "site/cam", {"qzrad site/cam", "model", "1.0"}, parsePublishList("door.max,door.std", regions()),
                   {hot, twin}, qzrad::Unit::Fahrenheit);
    const auto configs = ha.configs();
    ASSERT_EQ(configs.size(), 4u);
    EXPECT_EQ(configs[0].first, "ha/sensor/site_cam/door_max/config");
    const auto c = nlohmann::json::parse(configs[0].second);
    EXPECT_EQ(c["unit_of_measurement"], "\u00b0F");
    EXPECT_EQ(c["state_topic"], "site/cam/sensor/door_max");
    EXPECT_EQ(c["availability_topic"], "site/cam/status");
    EXPECT_NE(configs[2].first, configs[3].first);   // two rules, two binary sensors
    EXPECT_EQ(ha.alarmTopic("door.max > 30"), "site/cam/binary_sensor/door_max___30");
    EXPECT_EQ(ha.alarmTopic("door_max > 30"), "site/cam/binary_sensor/door_max___30_2");
    EXPECT_EQ(ha.configFilter(), "ha/+/site_cam/+/config");
    EXPECT_THROW(HaDiscovery("ha/#", "p", {}, {}, {}, qzrad::Unit::Celsius), std::invalid_argument);

    qzrad::FrameResult r;
    qzrad::RegionStats door;
    door.name = "door";
    door.maxC = 30.0;
    door.stdC = 2.0;
    r.regions.regions.push_back(door);
    const auto states = ha.states(r);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], (std::pair<std::string, std::string>{"site/cam/sensor/door_max", "86.00"}));
    EXPECT_EQ(states[1].second, "3.60");   // a difference: 1.8 degF per degC, no offset
    r.regions.regions[0].maxC = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ha.states(r).size(), 1u);
    r.held = true;
    EXPECT_TRUE(ha.states(r).empty());

    EXPECT_EQ(ha.stale({configs[0].first, "ha/sensor/site_cam/gone_max/config", configs[3].first}),
              std::vector<std::string>{"ha/sensor/site_cam/gone_max/config"});
}

} // namespace
