/*
 * Builds the simulated board around a world and hooks its devices to the shared board interface.
 * build() loads the arena, runs the constructor that wires the chips, then sets up I2C faults,
 * microphones, speaker and card, returning null at the first failure. Sensor input is pulled: the
 * providers ask the world or the IMU physics when a reading is wanted. Devices borrow the world by
 * pointer or reference, so world_ is declared first and destroyed last.
 */
#include "board_model.h"

#include <array>
#include <cstdio>

#include "board_interface.h"
#include "world/arena_file.h"

namespace sim {

namespace {

// The ground module's sensors look down in a row across the front of the
// body, sensor 0 on the left (body frame, mm).
constexpr std::array<world::Vec2, GroundModule::kSensors> kGroundSensorAt = {
    {{30, 16}, {30, 8}, {30, 0}, {30, -8}, {30, -16}}};
// The distance sensor looks straight ahead from just behind the front of
// the body (body frame, mm).
constexpr world::Vec2 kTofAt = {33, 0};
// Share of the room light reaching the floor in the body's shadow.
constexpr double kLightUnderBody = 0.05;

// The sensor number indexes the table directly, so it must lie in 0 to kSensors - 1. With 300 lux
// in the room and a reflectance of 0.5, the ambient part is 300 * 0.05 * 0.5 = 7.5.
GroundModule::Reading floor_seen(const world::World& w, int sensor) {
  const world::FloorSample floor = w.floor_under(kGroundSensorAt[static_cast<std::size_t>(sensor)]);
  return {floor.reflectance, w.ambient_lux() * kLightUnderBody * floor.reflectance};
}

// The ray leaves along body angle 0. With no surface within kMaxRange the target keeps its
// default, and the scene holds just the ambient light.
Vl53l0x::Scene tof_sees(const world::World& w) {
  Vl53l0x::Scene scene;
  scene.ambient_lux = w.ambient_lux();
  if (const auto hit = w.cast_from_body(kTofAt, 0, Vl53l0x::kMaxRange))
    scene.target = Vl53l0x::Target{hit->distance, hit->surface->ir, hit->cos_incidence};
  return scene;
}

}  // namespace

std::unique_ptr<BoardModel> BoardModel::build(const BoardOptions& options, std::string* error) {
  world::ArenaResult r = options.world_file.empty()
                             ? world::ArenaResult{world::default_arena(), {}}
                             : world::load_arena(options.world_file);
  if (!r.arena) {
    if (error != nullptr) *error = r.error;
    return nullptr;
  }
  // The override must come before the world takes over the arena, because the default place of a
  // sound option is worked out from the arena's start.
  if (options.start) r.arena->start = *options.start;
  auto w = std::make_unique<world::World>(std::move(*r.arena));
  std::unique_ptr<BoardModel> board(new BoardModel(options, std::move(w)));
  for (const I2cFaultOption& f : options.i2c_faults) {
    if (board->i2c_.device_at(f.addr7) == nullptr) {
      if (error != nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "i2c fault at 0x%02x: no device there", f.addr7);
        *error = text;
      }
      return nullptr;
    }
    board->i2c_.set_fault(f.addr7, f.fault);
  }
  // The speaker becomes a source in the microphones' sound field, so the microphones must exist
  // before attach_audio_and_card() runs.
  board->microphones_ = BoardMicrophones::build(*board->world_, options.sounds, options.seed, error);
  if (!board->microphones_) return nullptr;
  if (!board->attach_audio_and_card(options, error)) return nullptr;
  return board;
}

// Members are initialised in the order of their declaration, so i2c_ comes after the chips whose
// addresses it takes here. Ground module, range-and-bearing board and distance sensor are listed
// on the bus in every run; the options reach them through set_fitted().
BoardModel::BoardModel(const BoardOptions& options, std::unique_ptr<world::World> world)
    : world_(std::move(world)),
      selector_(options.selector),
      uart_(vm::board_interface().usart3),
      tof_(Vl53l0x::Options{.seed = options.seed}),
      remote_(options.seed),
      i2c_({{GroundModule::kAddress, &ground_},
            {RangeBearing::kAddress, &range_bearing_},
            {Vl53l0x::kAddress, &tof_}}) {
  vm::BoardInterface& mcu = vm::board_interface();
  motors_ = std::make_unique<StepperMotors>(mcu.pins, *world_);
  // The battery takes the motors' pointer, so the motors are made first.
  battery_ = std::make_unique<Battery>(mcu.analog, motors_.get(), options.battery_volts, options.seed);
  proximity_ = std::make_unique<ProximitySensors>(mcu.pins, mcu.analog, *world_, options.seed);
  ground_.set_fitted(options.ground_module);
  ground_.set_provider([w = world_.get()](int sensor, vm::Time) { return floor_seen(*w, sensor); });
  range_bearing_.set_fitted(options.range_bearing);
  tof_.set_fitted(options.tof);
  tof_.set_provider([w = world_.get()](vm::Time) { return tof_sees(*w); });
  attach_imu(options);
  attach_camera(options);
  vm::board_interface().i2c1 = &i2c_;
  // SPI1's chip select for the co-processor, active low.
  vm::board_interface().pins.watch(vm::kPortA, 15, [this](bool level) { spi_.select(!level); });
  vm::board_interface().spi1 = &spi_;
  vm::board_interface().can1 = &can_bus_;
  if (options.usb_attached) usb_host_.attach();
}

namespace {
constexpr world::Vec2 kSpeakerPosition{-20, 0};  // body frame, mm
}  // namespace

// Needs microphones_ to be set. Without a card image it still opens the speaker and returns true,
// leaving sd_card_ null and the SDIO interface untouched.
bool BoardModel::attach_audio_and_card(const BoardOptions& options, std::string* error) {
  speaker_ = std::make_unique<Speaker>(options.speaker_file);
  if (!speaker_->open(error)) return false;
  // The speaker sits at the back of the body; the microphones hear it.
  microphones_->sound_field().add_body_source(kSpeakerPosition, shared_sound(speaker_->sound()));
  if (options.sd_image.empty()) return true;
  sd_card_ = SdCard::open(options.sd_image, options.sd_read_only, error);
  if (!sd_card_) return false;
  // A card put in later starts out of the slot.
  if (options.sd_insert_at && (!options.sd_eject_at || *options.sd_insert_at < *options.sd_eject_at))
    sd_card_->remove();
  // With eject at 2 s and insert at 5 s the card starts in the slot, leaves and returns; with
  // insert alone, or insert before eject, it starts outside.
  if (options.sd_eject_at) sd_card_->remove_at(*options.sd_eject_at);
  if (options.sd_insert_at) sd_card_->insert_at(*options.sd_insert_at);
  vm::board_interface().sdio = sd_card_.get();
  return true;
}

void BoardModel::attach_imu(const BoardOptions& options) {
  // The physics is made even with no IMU fitted, because imu_physics() dereferences it.
  imu_physics_ = std::make_unique<ImuPhysics>(
      *world_, ImuPhysics::Options{.seed = options.seed, .bias_scale = options.imu_noise});
  switch (options.imu) {
    case ImuChip::kNone:
      break;
    case ImuChip::kMpu9250:
    case ImuChip::kMpu9250Ad0High: {
      // This chip takes a 32-bit seed, so just the low half of the run's seed counts: 1 and 2^32 +
      // 1 give the same.
      mpu9250_ = std::make_unique<Mpu9250>(Mpu9250::Options{.seed = static_cast<std::uint32_t>(options.seed),
                                                            .noise_scale = options.imu_noise,
                                                            .mag_asa = ImuPhysics::kMagAsa});
      mpu9250_->set_provider([p = imu_physics_.get()](vm::Time t) { return p->at(t); });
      const bool high = options.imu == ImuChip::kMpu9250Ad0High;
      // AD0 moves the chip's own address; its magnetometer is a second bus device whose address
      // stays put.
      i2c_.attach(high ? Mpu9250::kAddressAd0High : Mpu9250::kAddress, *mpu9250_);
      i2c_.attach(Ak8963::kAddress, mpu9250_->magnetometer_port());
      break;
    }
    case ImuChip::kIcm20948:
      icm20948_ = std::make_unique<Icm20948>(
          Icm20948::Options{.seed = options.seed, .noise_scale = options.imu_noise});
      icm20948_->set_provider([p = imu_physics_.get()](vm::Time t) {
        const Mpu9250::Inputs in = p->at(t);
        return Icm20948::Inputs{in.acceleration, in.angular_rate, in.magnetic_field, in.temperature,
                                p->orientation(), p->at_rest(t)};
      });
      i2c_.attach(Icm20948::kAddress, *icm20948_);
      break;
  }
}

void BoardModel::attach_camera(const BoardOptions& options) {
  // PA0 carries the camera connector's master clock, fitted or not.
  vm::board_interface().pins.declare_clock_input(CameraSensor::kClockPort, CameraSensor::kClockPad);
  switch (options.camera) {
    // Returns rather than breaks, as the attach below dereferences camera_.
    case CameraChip::kNone: return;
    case CameraChip::kPo8030: camera_ = std::make_unique<Po8030>(*world_); break;
    case CameraChip::kPo6030: camera_ = std::make_unique<Po6030>(*world_); break;
    case CameraChip::kOv7670: camera_ = std::make_unique<Ov7670>(*world_); break;
  }
  i2c_.attach(options.camera == CameraChip::kOv7670 ? Ov7670::kAddress : PoSensor::kAddress, *camera_);
}

// The body runs while the members still exist. The I2C, SPI, CAN and SDIO pointers are dropped
// only if they are still this board's, while the DAC is cleared without such a test. The
// microphone lines are unhooked afterwards by their own destructor.
BoardModel::~BoardModel() {
  if (vm::board_interface().i2c1 == &i2c_) vm::board_interface().i2c1 = nullptr;
  if (vm::board_interface().spi1 == &spi_) vm::board_interface().spi1 = nullptr;
  if (vm::board_interface().can1 == &can_bus_) vm::board_interface().can1 = nullptr;
  if (vm::board_interface().sdio == sd_card_.get()) vm::board_interface().sdio = nullptr;
  vm::board_interface().dac.clear();
}

}  // namespace sim
