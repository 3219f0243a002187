// The Aseba CAN transport: packets (type and payload, little-endian) cut
// into frames of at most eight bytes and put back together per source.
// The 11-bit identifier is the frame type (bits 10-8) and the source node
// (bits 7-0); a packet of up to eight bytes is one single frame, a longer
// one a start frame, middle frames of eight bytes and a stop frame.
//
// Both queues are the caller's arrays of frames; one slot of each stays
// empty. A packet is queued for sending only if more frames than it needs
// are free; a received frame is kept only if more than one is free.
//
// Reception keeps only well-formed packets: middle and stop frames of a
// source that has no packet started, packets longer than an Aseba packet
// can be, and packets the node does not want (AsebaShouldDropPacket, asked
// at the single or start frame) are dropped whole. A new start frame drops
// the source's unfinished packet; with the queue full, the oldest
// unfinished packet gives way before a new frame is refused.
//
// Sending runs in one thread; AsebaCanFrameReceived and AsebaCanRecv may
// run in two others (not in interrupts: they take a mutex).
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct {
  uint8_t data[8];
  unsigned int id : 11;
  unsigned int len : 4;
  unsigned int used : 1;
} CanFrame;

// Frame types, the top three bits of the identifier.
enum {
  ASEBA_CAN_FRAME_MIDDLE = 0,
  ASEBA_CAN_FRAME_START = 1,
  ASEBA_CAN_FRAME_STOP = 2,
  ASEBA_CAN_FRAME_SINGLE = 3,
};
#define ASEBA_CAN_ID(type, source) ((uint16_t)(((type) << 8) | ((source) & 0xFFU)))
#define ASEBA_CAN_TYPE(id) (((id) >> 8) & 0x7U)
#define ASEBA_CAN_SOURCE(id) ((id) & 0xFFU)

typedef void (*AsebaCanSendFrameFP)(const CanFrame* frame);
typedef int (*AsebaCanIntVoidFP)(void);
typedef void (*AsebaCanVoidVoidFP)(void);

void AsebaCanInit(uint16_t id, AsebaCanSendFrameFP sendFrameFP, AsebaCanIntVoidFP isFrameRoomFP,
                  AsebaCanVoidVoidFP receivedPacketDroppedFP, AsebaCanVoidVoidFP sentPacketDroppedFP,
                  CanFrame* sendQueue, size_t sendQueueSize, CanFrame* recvQueue, size_t recvQueueSize);

// Queues a packet from this node and hands the controller what it can take.
// 0 (and the sent-packet-dropped callback) when the queue has no room for it.
uint16_t AsebaCanSend(const uint8_t* data, size_t size);

// The controller has room again: hands it the next queued frames.
void AsebaCanFrameSent(void);

// A frame from the bus.
void AsebaCanFrameReceived(const CanFrame* frame);

// The oldest complete packet: its length (0 when there is none) and its
// source. A packet longer than `size` is dropped, not cut.
uint16_t AsebaCanRecv(uint8_t* data, size_t size, uint16_t* source);

// Frames handed to the controller since start-up.
uint32_t AsebaCanFramesSent(void);

// The node's own packet filter (the firmware's, normally the VM's).
extern uint16_t AsebaShouldDropPacket(uint16_t source, const uint8_t* data);
