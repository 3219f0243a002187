#include "ircom/ircomMessages.h"

void ircomPopMessage(IrcomMessage* msg) {
  if (ircomData.messagesCount <= 0) {
    msg->value = 0;
    msg->distance = 0;
    msg->direction = 0;
    msg->receivingSensor = 0;
    msg->error = -1;
    return;
  }
  *msg = ircomData.messages[ircomData.messagesBegin];
  ircomData.messagesBegin = (ircomData.messagesBegin + 1) % IRCOM_MESSAGES_MAX;
  ircomData.messagesCount = ircomData.messagesCount - 1;
}

void ircomPushMessage(long value, float distance, float direction, int receivingSensor, int error) {
  IrcomMessage& m = ircomData.messages[ircomData.messagesEnd];
  m.value = value;
  m.distance = distance;
  m.direction = direction;
  m.receivingSensor = receivingSensor;
  m.error = error;
  ircomData.messagesEnd = (ircomData.messagesEnd + 1) % IRCOM_MESSAGES_MAX;
  if (ircomData.messagesCount == IRCOM_MESSAGES_MAX)
    ircomData.messagesBegin = (ircomData.messagesBegin + 1) % IRCOM_MESSAGES_MAX;
  else
    ircomData.messagesCount = ircomData.messagesCount + 1;
}

void ircomFlushMessages(void) {
  ircomData.messagesBegin = 0;
  ircomData.messagesEnd = 0;
  ircomData.messagesCount = 0;
}
