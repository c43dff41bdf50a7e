/* The C interface as a C game sees it: only the C header, only the shared library. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "NimbrelVoice.h"

/* Failures are counted instead of ending the program, so one run shows them all and main turns the
   count into the exit status. Only the main thread touches it, so it needs no lock. */
static int g_failures = 0;

/* The call is evaluated once, into got_, so printing a failure does not repeat its side effects.
   The do-while makes the macro a single statement. */
#define EXPECT_CODE(call, expected)                                                       \
  do {                                                                                    \
    int got_ = (call);                                                                    \
    if (got_ != (expected)) {                                                             \
      fprintf(stderr, "%s:%d: %s returned %d, expected %d\n", __FILE__, __LINE__, #call,  \
              got_, (int)(expected));                                                     \
      ++g_failures;                                                                       \
    }                                                                                     \
  } while (0)

/* Threads that ask for the instance at the same moment, before anything created it. */
enum { kCreators = 8 };
static pthread_barrier_t g_creatorsReady;

static void* AskForInstance(void* out) {
  /* Holds every thread until all kCreators have arrived, so that their calls overlap as much as
     possible. With fewer threads the wait would never end. */
  pthread_barrier_wait(&g_creatorsReady);
  *(void**)out = NimbrelVoice_GetInstance();
  /* The result travels through the out pointer; the joins in main discard this value. */
  return NULL;
}

int main(void) {
  unsigned char buffer[512];
  char name[32];

  /* No instance yet: every function answers 4106. */
  EXPECT_CODE(NimbrelVoice_SetAppInfo("app", "key", "player"), NV_ERR_NO_INSTANCE);
  EXPECT_CODE(NimbrelVoice_Init(), NV_ERR_NO_INSTANCE);
  EXPECT_CODE(NimbrelVoice_Poll(buffer, (int)sizeof(buffer)), NV_ERR_NO_INSTANCE);
  EXPECT_CODE(NimbrelVoice_JoinTeamRoom("room", 10000), NV_ERR_NO_INSTANCE);
  EXPECT_CODE(NimbrelVoice_GetPlayerVolume("player"), NV_ERR_NO_INSTANCE);
  EXPECT_CODE(NimbrelVoice_QueryRoomName(name, (int)sizeof(name), 0), NV_ERR_NO_INSTANCE);
  EXPECT_CODE(NimbrelVoice_Deinit(), NV_ERR_NO_INSTANCE);
  NimbrelVoice_EnableBluetoothSCO(true);

  /* The first askers race: all of them get the one engine object. */
  {
    pthread_t threads[kCreators];
    void* instances[kCreators];
    int i;
    /* The barrier has to exist before the first thread starts and may go only after the last join.
       Each thread writes its own slot, and the joins make the slots readable here without a lock. */
    pthread_barrier_init(&g_creatorsReady, NULL, kCreators);
    for (i = 0; i < kCreators; ++i) pthread_create(&threads[i], NULL, AskForInstance, &instances[i]);
    for (i = 0; i < kCreators; ++i) pthread_join(threads[i], NULL);
    pthread_barrier_destroy(&g_creatorsReady);
    for (i = 0; i < kCreators; ++i) {
      if (!instances[i] || instances[i] != instances[0]) {
        fprintf(stderr, "NimbrelVoice_GetInstance of thread %d returned %p, thread 0 %p\n", i, instances[i],
                instances[0]);
        ++g_failures;
      }
    }
    /* Creating an instance that already exists is no error, and the pointer compared below must
       stay the same. */
    EXPECT_CODE(NimbrelVoice_CreateInstance(), NV_OK);
    EXPECT_CODE(NimbrelVoice_CreateInstance(), NV_OK);
    if (NimbrelVoice_GetInstance() != instances[0]) {
      fprintf(stderr, "NimbrelVoice_GetInstance after CreateInstance is another object\n");
      ++g_failures;
    }
  }

  /* An instance, but no application info and no Init. */
  EXPECT_CODE(NimbrelVoice_Init(), NV_ERR_NEED_SETAPPINFO);
  EXPECT_CODE(NimbrelVoice_JoinTeamRoom("room", 10000), NV_ERR_NOT_INIT);
  EXPECT_CODE(NimbrelVoice_OpenMic(), NV_ERR_NOT_INIT);
  EXPECT_CODE(NimbrelVoice_SetMode(NV_MODE_REALTIME), NV_ERR_NOT_INIT);
  EXPECT_CODE(NimbrelVoice_invoke(1, 0, 0, NULL), NV_ERR_NOT_INIT);
  /* Unlike command 1, this one is accepted before Init. */
  EXPECT_CODE(NimbrelVoice_invoke(3, 0, 0, NULL), NV_OK);
  EXPECT_CODE(NimbrelVoice_SetServerInfo(NULL), NV_ERR_PARAM_NULL);
  /* Polling with a buffer does not ask for Init either; it only finds nothing waiting. */
  EXPECT_CODE(NimbrelVoice_Poll(buffer, (int)sizeof(buffer)), NV_ERR_POLL_NO_MESSAGE);

  /* The set-up road. */
  EXPECT_CODE(NimbrelVoice_SetAppInfo("app", "key", "player"), NV_OK);
  EXPECT_CODE(NimbrelVoice_SetServerInfo("udp://cn.access.example:10001"), NV_OK);
  EXPECT_CODE(NimbrelVoice_Init(), NV_OK);
  EXPECT_CODE(NimbrelVoice_Init(), NV_OK);
  {
    /* The exact answer is left open. Only the two codes that would mean the instance or the Init
       above went unnoticed count as failures. */
    int mode = NimbrelVoice_SetMode(NV_MODE_REALTIME);
    if (mode == NV_ERR_NOT_INIT || mode == NV_ERR_NO_INSTANCE) {
      fprintf(stderr, "NimbrelVoice_SetMode after Init returned %d\n", mode);
      ++g_failures;
    }
  }
  EXPECT_CODE(NimbrelVoice_Poll(buffer, (int)sizeof(buffer)), NV_ERR_POLL_NO_MESSAGE);
  /* The missing buffer is reported although no message waits, so the buffer check takes precedence
     over the empty queue. */
  EXPECT_CODE(NimbrelVoice_Poll(NULL, 0), NV_ERR_POLL_BUFFER);
  EXPECT_CODE(NimbrelVoice_EnableLog(true), NV_OK);
  EXPECT_CODE(NimbrelVoice_SetDataFree(true), NV_OK);
  EXPECT_CODE(NimbrelVoice_QueryRoomName(name, (int)sizeof(name), 0), 0);
  EXPECT_CODE(NimbrelVoice_Deinit(), NV_OK);
  EXPECT_CODE(NimbrelVoice_Init(), NV_OK); /* Deinit released nothing */

  if (g_failures) {
    fprintf(stderr, "%d failures\n", g_failures);
    return 1;
  }
  printf("C interface: all checks passed\n");
  return 0;
}
