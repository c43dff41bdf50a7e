// The face through which a host framework drives the voice library as a plug-in
// (NimbrelVoice_GetInstance), and the observer through which it hears room results.
// The order of the virtual operations is part of the binary interface.
#ifndef NIMBREL_VOICE_EXTENSION_PLUGIN_H
#define NIMBREL_VOICE_EXTENSION_PLUGIN_H

#include "NimbrelVoice.h"

namespace Nimbrel {
namespace ExtensionPlugin {

class NIMBREL_VOICE_API IExtensionPluginObserver {
 public:
  // The host framework's own event; the voice library never calls it.
  virtual void OnExtensionEvent(int event, const char* text) = 0;

 protected:
  ~IExtensionPluginObserver() = default;
};

class NIMBREL_VOICE_API IVoiceExtensionPluginObserver : public IExtensionPluginObserver {
 public:
  virtual void OnJoinRoom(NimbrelVoiceCompleteCode code, const char* roomName, int memberId) = 0;
  virtual void OnQuitRoom(NimbrelVoiceCompleteCode code, const char* roomName) = 0;
  virtual void OnModeChanged(int oldMode, int newMode) = 0;
  virtual void OnStatusUpdate(NimbrelVoiceCompleteCode code, const char* roomName, int memberId) = 0;
  virtual void OnRoleChanged(NimbrelVoiceCompleteCode code, const char* roomName, int memberId, int role) = 0;

 protected:
  ~IVoiceExtensionPluginObserver() = default;
};

class NIMBREL_VOICE_API IExtensionPlugin {
 protected:
  ~IExtensionPlugin() = default;
};

class NIMBREL_VOICE_API IVoiceExtensionPlugin : public IExtensionPlugin {
 public:
  // The library's dotted four-part version.
  virtual const char* GetVersion() = 0;
  // Keeps the observer when it is an IVoiceExtensionPluginObserver, else forgets it.
  virtual void SetObserver(IExtensionPluginObserver* observer) = 0;
  virtual int QuitRoom(const char* roomName, int msTimeout) = 0;
  // Joins a large room as audience (role 2).
  virtual int JoinNationalRoom(const char* roomName, int msTimeout) = 0;
  virtual int OpenSpeaker() = 0;
  virtual int CloseSpeaker() = 0;
  virtual int OpenMic() = 0;
  virtual int CloseMic() = 0;
  virtual int SetMode(NimbrelVoiceMode mode) = 0;
  virtual int GetMode() = 0;
  virtual int ChangeRole(int role) = 0;

 protected:
  ~IVoiceExtensionPlugin() = default;
};

}  // namespace ExtensionPlugin
}  // namespace Nimbrel

#endif  // NIMBREL_VOICE_EXTENSION_PLUGIN_H
