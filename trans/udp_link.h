// UdpLink: the transport's UDP link. connect() picks a local port at random from 6000..32766 (up
// to 100 tries, then any port) and opens the link's connection with it (LinkBase::innerConnect);
// when no port can be had it reports a link error.
#pragma once
#include "trans/link_base.h"

namespace ostrin {
namespace trans {

class UdpLink : public LinkBase {
 public:
  UdpLink(TransImpl* impl, ILinkHandler* linkHandler, IDataHandler* dataHandler)
      : LinkBase(impl, linkHandler, dataHandler, false) {}
  using LinkBase::connect;
  bool connect() override;
};

}  // namespace trans
}  // namespace ostrin
