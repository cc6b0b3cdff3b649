// USB controller discovery over hidraw nodes: which nodes the manager takes
// and how the product name and ID mark a controller as unverified.
#pragma once

#include <cstdint>

class CManager;

constexpr uint16_t kMakerVendorIdNum = 0x3C4D;
constexpr uint16_t kPartnerVendorIdNum = 0x6A1D;
constexpr uint16_t kPartnerProductFirst = 0x0060;
constexpr uint16_t kPartnerProductLast = 0x006F;
constexpr int kHidrawNodeCount = 10;

// 0 when the hidraw node at portPath is a supported controller (the caller
// adds it), -1 otherwise. Sets bUnverifiedDevice of the manager's settings.
int CheckUSBDevice(CManager& manager, const char* portPath);

// ---- pure decisions ----
// 1 for the maker's and the partner's vendor IDs.
int IsSupportedUsbVendor(uint16_t vendor);
// 1 on kernels 2.6.28 and older, whose hidraw cannot give the product name.
int KernelSkipsProductName(int major, int minor, int patch);
// 1 when name contains one of the known product-name fragments.
int IsKnownProductName(const char* name);
// 1 when a controller of a supported vendor is not one we recognise: unknown
// product name, or a partner product outside the partner's window.
int IsUnverifiedUsbController(uint16_t vendor, uint16_t product, const char* name);
