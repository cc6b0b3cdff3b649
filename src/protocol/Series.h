// Controller series codes; the series selects report forms, event protocols
// and the commands a controller understands.
#pragma once

#include <cstdint>

enum SeriesCode : int32_t {
    SERIES_UNKNOWN = 0,
    SERIES_COVALT = 2,
    SERIES_HESKITS = 3,
    SERIES_DORNISH = 4,
    SERIES_TVCAP4100 = 5,
    SERIES_TVC5800 = 6,
    SERIES_KESTEL = 7,
    SERIES_OLM = 8,
    SERIES_KRT_2900 = 10,
    SERIES_KRT_2900_B62NX = 11,
    SERIES_PCAP_4610 = 12,
    SERIES_PCAP_6600 = 13,
    SERIES_PCAP_2460 = 19,
    SERIES_BFW = 20,
    SERIES_PCAP_2490 = 21,
    SERIES_PCAP_6000 = 22,
    SERIES_PCAP_2875 = 23,
    SERIES_PCAP_1 = 23,
};

enum IapType : uint8_t {
    IAP_FW = 1,
    IAP_BFW = 2,
};

enum DevInterfaceKind : uint8_t {
    DEV_USB = 0,
    DEV_RS232 = 1,
    DEV_PS2 = 2,
    DEV_UNKNOWN = 255,
};
