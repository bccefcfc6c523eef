// Built against the installed package only: creates DIRIR and reads its defaults.
#include <velkorftp/velkorftp.h>

#include <cstdio>

int main() {
  velkor::ComPtr<velkor::IVKFTP> ftp;
  if (velkor::CreateInstance(velkor::CLSID_DIRIR, velkor::IID_IVKFTP, ftp.put_void()) != velkor::S_OK) {
    std::puts("CreateInstance failed");
    return 1;
  }
  int32_t packetSize = 0;
  ftp->get_PacketSize(&packetSize);
  int rc = -1;
  velkor::Bstr dir(u"/pub");
  ftp->CreateRemoteDirectory(dir.get(), &rc);  // not logged in
  std::printf("PacketSize %d, CreateRemoteDirectory before Login %d\n", packetSize, rc);
  return packetSize == 8192 && rc == 114 ? 0 : 1;
}
