--- lattice: one clock divided into sprockets, each calling its action on its own division of the beat.
local Lattice = {}
Lattice.__index = Lattice

local Sprocket = {}
Sprocket.__index = Sprocket

local ORDERS = 5

function Lattice:new(args)
  args = args or {}
  local l = setmetatable({}, self)
  if args.auto == nil then
    l.auto = true
  else
    l.auto = args.auto
  end
  l.ppqn = args.ppqn or 96
  l.enabled = false
  l.transport = 0
  l.superclock_id = nil
  l.sprocket_id_counter = 100
  l.sprockets = {}
  l.sprocket_ordering = {}
  for order = 1, ORDERS do
    l.sprocket_ordering[order] = {}
  end
  return l
end

function Lattice:start()
  self.enabled = true
  if self.auto and self.superclock_id == nil then
    self.superclock_id = clock.run(Lattice.auto_pulse, self)
  end
end

function Lattice:stop()
  self.enabled = false
end

function Lattice:toggle()
  self.enabled = not self.enabled
end

function Lattice:reset()
  self:stop()
  if self.superclock_id ~= nil then
    clock.cancel(self.superclock_id)
    self.superclock_id = nil
  end
  for _, sprocket in pairs(self.sprockets) do
    sprocket.phase = sprocket.division * self.ppqn * 4 * (1 - sprocket.delay)
    sprocket.downbeat = false
  end
  self.transport = 0
  params:set("clock_reset", 1)
end

function Lattice:hard_restart()
  self:reset()
  self:start()
end

function Lattice:destroy()
  self:stop()
  if self.superclock_id ~= nil then
    clock.cancel(self.superclock_id)
  end
  self.sprockets = nil
  self.sprocket_ordering = nil
end

function Lattice:set_meter(_)
  print("meter is deprecated")
end

function Lattice.auto_pulse(l)
  while true do
    l:pulse()
    clock.sync(1 / l.ppqn)
  end
end

function Lattice:pulse()
  if not self.enabled then
    return
  end
  local pulses_per_whole = self.ppqn * 4
  local removed = false
  for order = 1, ORDERS do
    for _, id in ipairs(self.sprocket_ordering[order]) do
      local sprocket = self.sprockets[id]
      if sprocket.enabled then
        local interval = sprocket.division * pulses_per_whole
        sprocket.phase = sprocket.phase + 1
        local threshold = interval
        if sprocket.downbeat then
          threshold = interval * (2 * sprocket.swing / 100)
        end
        if sprocket.phase > threshold then
          sprocket.phase = sprocket.phase - interval
          if sprocket.delay_new ~= nil then
            sprocket.phase = sprocket.phase - interval * (1 - (sprocket.delay - sprocket.delay_new))
            sprocket.delay = sprocket.delay_new
            sprocket.delay_new = nil
          end
          sprocket.action(self.transport)
          sprocket.downbeat = not sprocket.downbeat
        end
      elseif sprocket.flag then
        self.sprockets[id] = nil
        removed = true
      end
    end
  end
  if removed then
    self:order_sprockets()
  end
  self.transport = self.transport + 1
end

function Lattice:new_sprocket(args)
  args = args or {}
  args.action = args.action or function(_) end
  args.division = args.division or 1 / 4
  if args.enabled == nil then
    args.enabled = true
  end
  args.swing = util.clamp(args.swing or 50, 0, 100)
  args.delay = util.clamp(args.delay or 0, 0, 1)
  args.order = util.clamp(args.order or 3, 1, ORDERS)
  self.sprocket_id_counter = self.sprocket_id_counter + 1
  args.id = self.sprocket_id_counter
  args.ppqn = self.ppqn
  local sprocket = Sprocket:new(args)
  self.sprockets[sprocket.id] = sprocket
  self:order_sprockets()
  return sprocket
end

function Lattice:new_pattern(args)
  print("'new_pattern' is deprecated; use 'new_sprocket' instead.")
  return self:new_sprocket(args)
end

function Lattice:order_sprockets()
  self.sprocket_ordering = {}
  for order = 1, ORDERS do
    self.sprocket_ordering[order] = {}
  end
  for id, sprocket in pairs(self.sprockets) do
    table.insert(self.sprocket_ordering[sprocket.order], id)
  end
  for order = 1, ORDERS do
    table.sort(self.sprocket_ordering[order])
  end
end

function Sprocket:new(args)
  local s = setmetatable({}, self)
  s.id = args.id
  s.division = args.division
  s.action = args.action
  s.enabled = args.enabled
  s.flag = false
  s.swing = args.swing
  s.downbeat = false
  s.delay = args.delay
  s.delay_new = nil
  s.order = args.order
  s.phase = args.division * args.ppqn * 4 * (1 - args.delay)
  return s
end

function Sprocket:start()
  self.enabled = true
end

function Sprocket:stop()
  self.enabled = false
end

function Sprocket:toggle()
  self.enabled = not self.enabled
end

function Sprocket:destroy()
  self.enabled = false
  self.flag = true
end

function Sprocket:set_division(n)
  self.division = n
end

function Sprocket:set_action(fn)
  self.action = fn
end

function Sprocket:set_swing(swing)
  self.swing = util.clamp(swing, 0, 100)
end

function Sprocket:set_delay(delay)
  self.delay_new = util.clamp(delay, 0, 1)
end

return Lattice
