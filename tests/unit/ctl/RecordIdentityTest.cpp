// record --from-status: the identity the daemon found for the port fills what
// the command line left out.
#include <gtest/gtest.h>

#include <string>

#include "ctl/RecordCommand.h"

namespace {

// Each case looks up one port in a status text that describes two controllers and checks which
// fields of the recording change. The result is 0 when the port was found and -1 when it was not,
// in which case the reason is left in `why`.
TEST(RecordIdentity, ComesFromTheStatusBlockOfThePort) {
    const std::string status =
        "pid=12\nstarted=1\ncontroller=/dev/hidraw1\ninterface=USB\nstate=served\ntype=HKT2600\n"
        "model=HKT2600 B\nfirmware=1.05\niap=1\ncontroller=/dev/hidraw2\ninterface=USB\nstate=served\n"
        "type=HKT3000\nmodel=HKT3000 A\nfirmware=2.01\niap=2\n";
    struct Case {
        const char* name;
        const char* port;
        std::string givenType;
        bool iapGiven;
        int result;
        std::string type, model, firmware;
        int iap;
    } cases[] = {
        {"the second controller", "/dev/hidraw2", "", false, 0, "HKT3000", "HKT3000 A", "2.01", 2},
        {"the command line wins", "/dev/hidraw1", "MyType", true, 0, "MyType", "HKT2600 B", "1.05", 1},
        {"a port the daemon does not serve", "/dev/hidraw7", "", false, -1, "", "", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording rec;
        // What the command line gave is put in first: a type that is already set must survive, as
        // "MyType" does over the file's HKT2600.
        rec.typeName = c.givenType;
        // Starting from 1 shows both outcomes: /dev/hidraw2 turns it into the 2 of its block,
        // while the unknown port leaves it at 1.
        rec.iapType = 1;
        std::string why;
        EXPECT_EQ(c.result,
                  TakeIdentityFromStatus(status.data(), status.size(), c.port, c.iapGiven, rec, why));
        EXPECT_EQ(c.type, rec.typeName);
        EXPECT_EQ(c.model, rec.modelName);
        EXPECT_EQ(c.firmware, rec.fwVersion);
        EXPECT_EQ(c.iap, rec.iapType);
        if (c.result != 0) {
            EXPECT_EQ(std::string("the status file lists no controller on ") + c.port +
                          " (\"mirvakctl status\" shows the ports)",
                      why);
        }
    }
    // An empty text has no pid line, so the call fails with a different reason than an unlisted
    // port does.
    Recording rec;
    std::string why;
    EXPECT_EQ(-1, TakeIdentityFromStatus("", 0, "/dev/hidraw1", false, rec, why));
    EXPECT_EQ("no daemon's status file names a PID", why);
}

}  // namespace
