-- 2,000 instances whose step moves them and bounces them off the room's edges, 300 frames.
local instances = {}
for i = 0, 1999 do
  local id = 100001 + i
  instances[#instances + 1] = {x = i % 1000, y = (i * 7) % 1000, hs = (id % 7) - 3, vs = (id % 5) - 2}
end

local function step(self)
  local nx = self.x + self.hs
  self.x = nx
  if self.x < 0 or self.x > 1000 then self.hs = -self.hs end
  local ny = self.y + self.vs
  self.y = ny
  if self.y < 0 or self.y > 1000 then self.vs = -self.vs end
end

for frame = 1, 300 do
  for k = 1, #instances do step(instances[k]) end
end
local sum = 0
for k = 1, #instances do sum = sum + instances[k].x + instances[k].y end
print(string.format("%.0f", sum))
